#pragma once
// Runs skyjog as a child process with this process's environment (plus extra variables) and
// collects its standard output, standard error and exit status; and reads back the one JSON
// object it prints with --json.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

struct SkyjogResult {
  int status = -1; // exit status; -1 when killed or not started
  std::string out;
  std::string err;
};

class SkyjogProcess {
public:
  explicit SkyjogProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all{SKYJOG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SkyjogProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  SkyjogProcess(const SkyjogProcess&) = delete;
  SkyjogProcess& operator=(const SkyjogProcess&) = delete;

  // Waits for the exit (killing the child after the limit) and gives what it printed.
  SkyjogResult finish(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    SkyjogResult r;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool outOpen = out_ >= 0, errOpen = err_ >= 0;
    while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      char buf[4096];
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0)
          (i == 0 ? output_ : error_).append(buf, static_cast<size_t>(n));
        else
          (i == 0 ? outOpen : errOpen) = false;
      }
    }
    int status = 0;
    if (outOpen || errOpen) ::kill(pid_, SIGKILL);
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.out = output_;
    r.err = error_;
    return r;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::string output_;
  std::string error_;
};

inline SkyjogResult skyjog(const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv = {}) {
  SkyjogProcess p(args, extraEnv);
  return p.finish();
}

// A JSON value, read strictly: anything that is not one whole JSON text gives nothing.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  const Json* operator[](const std::string& key) const {
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  static std::optional<Json> parse(const std::string& s) {
    size_t i = 0;
    Json v;
    if (!value(s, i, &v)) return std::nullopt;
    skip(s, i);
    if (i != s.size()) return std::nullopt;
    return v;
  }

private:
  static void skip(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r'))
      ++i;
  }
  static bool literal(const std::string& s, size_t& i, const char* word) {
    const std::string w = word;
    if (s.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  static bool string(const std::string& s, size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (static_cast<unsigned char>(s[i]) < 0x20) return false;
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
        const char e = s[i];
        if (e == 'u') {
          if (i + 4 >= s.size()) return false;
          out->push_back(static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16)));
          i += 4;
        } else {
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          const auto k = from.find(e);
          if (k == std::string::npos) return false;
          out->push_back(to[k]);
        }
        ++i;
      } else {
        out->push_back(s[i++]);
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  static bool value(const std::string& s, size_t& i, Json* v) {
    skip(s, i);
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{') {
      v->kind = Kind::Object;
      ++i;
      skip(s, i);
      if (i < s.size() && s[i] == '}') return ++i, true;
      for (;;) {
        skip(s, i);
        std::string key;
        if (!string(s, i, &key)) return false;
        skip(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
        Json member;
        if (!value(s, i, &member)) return false;
        v->members[key] = member;
        skip(s, i);
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') return ++i, true;
        return false;
      }
    }
    if (c == '[') {
      v->kind = Kind::Array;
      ++i;
      skip(s, i);
      if (i < s.size() && s[i] == ']') return ++i, true;
      for (;;) {
        Json item;
        if (!value(s, i, &item)) return false;
        v->items.push_back(item);
        skip(s, i);
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') return ++i, true;
        return false;
      }
    }
    if (c == '"') {
      v->kind = Kind::String;
      return string(s, i, &v->text);
    }
    if (literal(s, i, "true")) return v->kind = Kind::Bool, v->b = true, true;
    if (literal(s, i, "false")) return v->kind = Kind::Bool, true;
    if (literal(s, i, "null")) return true;
    // A number as JSON writes it: no leading '+', no bare '.', no nan.
    const size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return false;
    while (i < s.size() && std::string("0123456789.eE+-").find(s[i]) != std::string::npos)
      ++i;
    char* end = nullptr;
    const std::string num = s.substr(start, i - start);
    v->kind = Kind::Number;
    v->number = std::strtod(num.c_str(), &end);
    return end == num.c_str() + num.size();
  }
};
