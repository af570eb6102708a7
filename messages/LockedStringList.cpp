/*
 * Every method holds the one mutex for its whole body, so concurrent calls run one after another.
 */
#include "LockedStringList.h"

#include <utility>

void LockedStringList::add(std::string entry) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.push_back(std::move(entry));
}

std::size_t LockedStringList::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

std::vector<std::string> LockedStringList::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The return value is built before guard unlocks, so no add can interleave.
  return entries_;
}

void LockedStringList::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}
