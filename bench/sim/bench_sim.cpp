// sim_throughput_vs_echo: requests per second of the simulator (TCPIP_Server, the line-framing
// delegate and the sky model answering "telel") over those of a minimal thread-per-connection
// server that echoes each line back, at 1, 16 and 200 clients at once. Every client is a raw
// socket on 127.0.0.1 with one connection, sending one line and reading the reply line before
// the next. The figure is the geometric mean over the three client counts of sim / echo,
// the median over paired repetitions run back to back in alternating order. Median and
// 99th-percentile latencies are printed beside it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../common/console.h"
#include "../common/figures.h"
#include "RawClient.h"
#include "SimDelegate.h"
#include "SimTelescope.h"
#include "TCPIP_Server.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr const char* kFigure = "sim_throughput_vs_echo";
// One client, 16 and 200 weigh the same in the figure, since each contributes one ratio to the
// geometric mean.
constexpr int kClientCounts[] = {1, 16, 200};
constexpr int kRepetitions = 5;
// Requests of every client in one benchmark iteration.
constexpr int kBatch = 20;

// ---- the baseline: a minimal thread-per-connection line echo server ---------------------------

class EchoServer {
public:
  EchoServer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero here, so the kernel picks a free one; getsockname then reads it back for
    // the clients.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 128);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Started last, once the listener and the port are settled, because the loop uses the listener
    // at once.
    acceptor = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept ends the loop only when the destructor has set the flag; any other
        // failure is passed over and the next connection awaited.
        if (fd < 0) {
          if (stopping) return;
          continue;
        }
        // The thread takes its descriptor by value and touches no member, so it may outlive the
        // server object. It ends when its client closes. Bytes go back as they arrive, with no
        // search for the newline.
        std::thread([fd] {
          char buf[512];
          ssize_t n;
          while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            ::send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          ::close(fd);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    // Set before the shutdown that makes accept fail, so the acceptor finds the flag when it
    // wakes. The listener is closed only after the join, so its number cannot be reused while the
    // loop still holds it.
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::close(listener);
  }
  uint16_t port = 0;

private:
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
};

// ---- the simulator as zenta-sim runs it --------------------------------------------------------

struct Simulator {
  SimTelescope telescope;
  SimDelegate delegate{telescope};
  // Declared after the delegate it points to, as the delegate is after the telescope, so members
  // are destroyed in the reverse of that order.
  std::shared_ptr<TCPIP_Server> server = std::make_shared<TCPIP_Server>(0, &delegate, "127.0.0.1");
  Simulator() {
    if (server->start() != 0) std::abort();
  }
  ~Simulator() {
    // All of this runs before any member is destroyed; the workers are waited for while the
    // delegate and the telescope still exist.
    telescope.requestStop();
    server->stop();
    server->waitForWorkers(std::chrono::seconds(5));
  }
};

// ---- clients -----------------------------------------------------------------------------------

// N clients on threads of their own, released together for each batch.
class ClientPool {
public:
  ClientPool(uint16_t port, int n) : latencies(static_cast<size_t>(n)) {
    // Sized once, before any thread starts, because each thread keeps a reference to its own
    // element.
    clients.resize(static_cast<size_t>(n));
    for (RawClient& c : clients)
      if (!c.connect(port, /*noDelay=*/true)) std::abort();
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, i] { run(i); });
  }
  ~ClientPool() {
    {
      std::lock_guard<std::mutex> g(m);
      quit = true;
      // The waiting threads test only the generation, so setting quit without raising it would
      // leave them asleep and the joins below would hang.
      ++generation;
    }
    cv.notify_all();
    for (auto& t : threads)
      t.join();
  }
  // Every client makes kBatch requests; returns when all are done.
  void batch() {
    std::unique_lock<std::mutex> lk(m);
    // Set under the same lock as the new generation, so no client can count itself off before the
    // total is in place. With 200 clients it starts at 200 and the batch is 4000 requests.
    pending = static_cast<int>(clients.size());
    ++generation;
    cv.notify_all();
    done.wait(lk, [&] { return pending == 0; });
  }
  // Only while no batch runs.
  void clearLatencies() {
    for (auto& v : latencies)
      v.clear();
  }
  std::vector<double> allLatencies() const {
    std::vector<double> all;
    for (const auto& v : latencies)
      all.insert(all.end(), v.begin(), v.end());
    return all;
  }
  // Atomic because the client threads raise it without taking the mutex.
  std::atomic<long> failures{0};

private:
  void run(int i) {
    long seen = 0;
    RawClient& client = clients[static_cast<size_t>(i)];
    constexpr std::string_view line = "telel\n";
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(m);
        // Comparing numbers rather than a flag means a thread that starts late still sees the
        // batch, and one that finishes early does not run it twice. No generation is missed, since
        // batch() returns only when every client has finished.
        cv.wait(lk, [&] { return generation != seen; });
        seen = generation;
        if (quit) return;
      }
      for (int k = 0; k < kBatch; ++k) {
        const auto t0 = Clock::now();
        if (!client.exchange(line)) ++failures;
        // Each thread appends to its own vector without a lock. The count-down under the mutex
        // afterwards makes the samples visible to whoever called batch(). A failed exchange leaves
        // a sample too.
        latencies[static_cast<size_t>(i)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::lock_guard<std::mutex> g(m);
      if (--pending == 0) done.notify_all();
    }
  }

  std::vector<RawClient> clients;
  std::vector<std::thread> threads;
  std::vector<std::vector<double>> latencies;
  std::mutex m;
  std::condition_variable cv, done;
  // The generation, the pending count and quit are guarded by the mutex.
  long generation = 0;
  int pending = 0;
  bool quit = false;
};

struct Result {
  double rps = 0;
  double p50 = 0;
  double p99 = 0;
};

EchoServer* g_echo = nullptr;
Simulator* g_sim = nullptr;
std::map<std::string, Result> g_last;

// Reorders v, which does no harm to a later call because each selects afresh. The index is p times
// the size, rounded down and capped at the last element: 20 samples at 0.99 give 19.8, so index
// 19, the largest.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// The library may call this several times while it settles the iteration count. Each call opens
// new connections and overwrites the result under the name, so the last call's stands.
void load(benchmark::State& state, const std::string& name, bool sim, int n) {
  ClientPool pool(sim ? g_sim->server->port() : g_echo->port, n);
  pool.batch(); // warm-up: every connection has its worker running
  pool.clearLatencies();
  const auto t0 = Clock::now();
  long requests = 0;
  for (auto _ : state) {
    pool.batch();
    requests += static_cast<long>(n) * kBatch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> lat = pool.allLatencies();
  Result r;
  r.rps = static_cast<double>(requests) / seconds;
  r.p50 = percentile(lat, 0.50);
  r.p99 = percentile(lat, 0.99);
  state.SetItemsProcessed(requests);
  state.counters["p50_us"] = r.p50;
  state.counters["p99_us"] = r.p99;
  // Includes failures in the warm-up batch, as only the latencies are cleared after it.
  state.counters["failures"] = static_cast<double>(pool.failures.load());
  if (pool.failures.load() != 0) state.SkipWithError("requests failed");
  g_last[name] = r;
}

std::string benchName(bool sim, int n) {
  return std::string(sim ? "sim" : "echo") + "/clients:" + std::to_string(n);
}

benchfig::ConsoleOnce* g_reporter = nullptr;

Result runOne(const std::string& name) {
  // Without this, a run that did not take place would return the previous repetition's result
  // instead of zeros.
  g_last.erase(name);
  // The closing slash keeps "sim/clients:1" from also matching "sim/clients:16". It matches
  // because the library appends the minimum time and real-time settings to the name.
  benchmark::RunSpecifiedBenchmarks(g_reporter, std::string("^") + name + "/");
  auto it = g_last.find(name);
  return it == g_last.end() ? Result{} : it->second;
}

} // namespace

int main(int argc, char** argv) {
  benchfig::Reporter reportFigures{kFigure};
  std::vector<char*> args;
  if (!reportFigures.takeArgs(argc, argv, &args)) return reportFigures.exitStatus();

  EchoServer echo;
  Simulator sim;
  g_echo = &echo;
  g_sim = &sim;
  for (int n : kClientCounts) {
    for (bool s : {false, true}) {
      const std::string name = benchName(s, n);
      benchmark::RegisterBenchmark(name.c_str(), load, name, s, n)->UseRealTime()->MinTime(0.3);
    }
  }
  int argn = static_cast<int>(args.size());
  benchmark::Initialize(&argn, args.data());
  benchfig::ConsoleOnce reporter;
  g_reporter = &reporter;

  std::vector<double> figures;
  std::map<int, std::vector<Result>> echoRuns, simRuns;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    double logSum = 0;
    for (int n : kClientCounts) {
      const std::string e = benchName(false, n);
      const std::string s = benchName(true, n);
      Result re, rs;
      if (rep % 2 == 0) {
        re = runOne(e);
        rs = runOne(s);
      } else {
        rs = runOne(s);
        re = runOne(e);
      }
      echoRuns[n].push_back(re);
      simRuns[n].push_back(rs);
      // Summing logarithms gives the geometric mean: ratios 0.5, 1 and 2 add up to 0, hence 1.0. A
      // side without a rate gives log(0), minus infinity, which makes the whole repetition's
      // figure 0.
      logSum += std::log(re.rps > 0 ? rs.rps / re.rps : 0.0);
    }
    figures.push_back(std::exp(logSum / std::size(kClientCounts)));
  }
  benchmark::Shutdown();

  using benchfig::median;
  // The table takes medians of each side separately, so its ratios need not agree with the figure,
  // which is built from paired runs.
  for (int n : kClientCounts) {
    std::vector<double> er, sr, e50, s50, e99, s99;
    for (const Result& r : echoRuns[n]) {
      er.push_back(r.rps);
      e50.push_back(r.p50);
      e99.push_back(r.p99);
    }
    for (const Result& r : simRuns[n]) {
      sr.push_back(r.rps);
      s50.push_back(r.p50);
      s99.push_back(r.p99);
    }
    std::printf("clients %3d: sim %8.0f req/s (p50 %6.1f us, p99 %7.1f us); echo %8.0f req/s "
                "(p50 %6.1f us, p99 %7.1f us); ratio %.3f\n",
                n, median(sr), median(s50), median(s99), median(er), median(e50), median(e99),
                median(er) > 0 ? median(sr) / median(er) : 0.0);
  }
  reportFigures.report(kFigure, median(figures));
  return 0;
}
