#pragma once
// Records what the layers below the window tell the user (YnotifyUser), for one test: the hook
// is installed while the recorder lives. Needs the support library (systemlog.h).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "systemlog.h"

namespace testenv {

class NoticeRecorder {
public:
  NoticeRecorder() {
    YsetUserNoticeHook([this](const std::string& text) {
      std::lock_guard<std::mutex> g(mu_);
      texts_.push_back(text);
    });
  }
  ~NoticeRecorder() { YsetUserNoticeHook({}); }
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;

  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu_);
    return texts_;
  }
  // How many of the texts told contain part.
  int countWith(const std::string& part) {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(std::count_if(texts_.begin(), texts_.end(), [&](const std::string& t) {
      return t.find(part) != std::string::npos;
    }));
  }

private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

} // namespace testenv
