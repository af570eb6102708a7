#pragma once
// A scripted stand-in for the telescope's information server, for tests.
//
// It listens on 127.0.0.1 with a port of its own (port 0 at bind), serves every connection on a
// thread of its own, splits what arrives into lines at LF and records every line (without the
// LF) in arrival order. Each line is answered by the behaviour scripted for it: first a
// behaviour for the exact line, then one for its first word ("aeg" for "aeg 0.10 -0.07"), else
// the default (answer "0"). A script may hold a sequence: each line uses the next behaviour and
// the last one stays, so "answer once, then stay silent" is {answer("1"), silent()}.
//
// Destroying the fake (or stop()) closes the listener and every connection and joins all threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeZenta {
public:
  enum class Action {
    Answer,         // send text + LF
    Raw,            // send text exactly as given (may hold several lines or none)
    Echo,           // send the received line + LF
    Silent,         // send nothing, keep the connection and go on reading
    PartThenSilent, // send text (no LF), then nothing
    PartThenClose,  // send text (no LF), then close the connection
    Close,          // close the connection at once, without an answer
    PartThenReset,  // send text (no LF), then reset the connection (RST, not an orderly close)
    Drip,           // send text + LF one byte at a time, drip_ms apart
    Oversized,      // send `size` characters ('0'..'9' repeated) + LF
  };
  struct Behaviour {
    Action action = Action::Answer;
    std::string text;
    int drip_ms = 0;
    size_t size = 0;
    // Pause before anything is sent (holds the client's exchange open that long).
    int delay_ms = 0;
  };
  static Behaviour answer(std::string text, int delay_ms = 0) {
    return {Action::Answer, std::move(text), 0, 0, delay_ms};
  }
  static Behaviour raw(std::string text) { return {Action::Raw, std::move(text), 0, 0, 0}; }
  static Behaviour echo(int delay_ms = 0) { return {Action::Echo, {}, 0, 0, delay_ms}; }
  static Behaviour silent() { return {Action::Silent, {}, 0, 0, 0}; }
  static Behaviour partThenSilent(std::string part) {
    return {Action::PartThenSilent, std::move(part), 0, 0, 0};
  }
  static Behaviour partThenClose(std::string part) {
    return {Action::PartThenClose, std::move(part), 0, 0, 0};
  }
  static Behaviour closeAtOnce() { return {Action::Close, {}, 0, 0, 0}; }
  static Behaviour partThenReset(std::string part) {
    return {Action::PartThenReset, std::move(part), 0, 0, 0};
  }
  static Behaviour drip(std::string text, int drip_ms) {
    return {Action::Drip, std::move(text), drip_ms, 0, 0};
  }
  static Behaviour oversized(size_t size) { return {Action::Oversized, {}, 0, size, 0}; }

  // One received line and the number (1, 2, ...) of the connection that carried it.
  struct Record {
    int connection;
    std::string line;
  };

  // Starts listening at once; aborts the test process if no socket can be had.
  FakeZenta();
  ~FakeZenta();
  FakeZenta(const FakeZenta&) = delete;
  FakeZenta& operator=(const FakeZenta&) = delete;

  uint16_t port() const { return _port; }

  // Scripts a line or a first word; replaces an earlier script for the same key.
  void on(const std::string& key, Behaviour b);
  void on(const std::string& key, std::initializer_list<Behaviour> sequence);
  // Scripts a fixed answer for each key: answers({{"telel", "45.2"}, {"telpa", "-12.5"}}).
  void answers(std::initializer_list<std::pair<std::string, std::string>> keyAndText);
  // The behaviour of unscripted lines (initially answer("0")).
  void setDefault(Behaviour b);
  // Every unscripted line is answered with itself.
  void setEcho() { setDefault(echo()); }

  // Every line received so far, in order.
  std::vector<std::string> lines() const;
  std::vector<Record> records() const;
  // The lines one connection carried (numbered from 1 as connections() counts), in order.
  std::vector<std::string> linesOf(int connection) const;
  void clearLines();
  // Connections accepted so far.
  int connections() const;
  // Connections currently open on the server side.
  int openConnections() const;
  // Waits (bounded) until at least n lines were received; true when they were.
  bool waitForLines(size_t n, std::chrono::milliseconds timeout) const;
  // Lines whose scripted behaviour has been carried out (sent, or not sent for silent ones).
  size_t handled() const;
  // Waits (bounded) until at least n lines were handled; true when they were.
  bool waitForHandled(size_t n, std::chrono::milliseconds timeout) const;
  // Waits (bounded) until no connection is open on the server side.
  bool waitForNoOpenConnections(std::chrono::milliseconds timeout) const;

  // Closes the listener and every connection and joins all threads. Idempotent.
  void stop();

private:
  struct Conn;
  void acceptLoop();
  void serve(std::shared_ptr<Conn> c);
  Behaviour behaviourFor(const std::string& line);
  // Sleeps up to ms; false when the fake is stopping.
  bool pause(int ms);

  int listen_fd = -1;
  uint16_t _port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, std::vector<Behaviour>> scripts;
  Behaviour fallback = answer("0");
  std::vector<Record> received;
  int accepted = 0;
  size_t handled_lines = 0;
  int open_now = 0;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::thread> threads;
  std::thread acceptor;
};

// A port on 127.0.0.1 that refuses connections: bound (so no other test gets it) but never
// listening. Kept for the object's life.
class RefusedPort {
public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  uint16_t port() const { return _port; }

private:
  int fd = -1;
  uint16_t _port = 0;
};
