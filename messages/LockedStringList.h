#pragma once
// A list of strings with its own lock, for callers that collect the lines a Logger writes
// (Logger::append with a list) while other threads read or add to the same list.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class LockedStringList {
public:
  void add(std::string entry);
  std::size_t size() const;
  // A copy taken under the lock.
  std::vector<std::string> snapshot() const;
  void clear();

private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};
