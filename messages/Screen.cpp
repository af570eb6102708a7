#include "Screen.h"

#include <mutex>
#include <utility>

namespace screen {
namespace {
// Installed once at start-up, but tests swap them; a copy of the pointer is taken under the
// lock and used after it is released, so an implementation may call back into this file.
std::mutex installLock;
std::shared_ptr<NoticeOpener> installedOpener;
std::shared_ptr<MainThread> installedMainThread;
} // namespace

void installNoticeOpener(std::shared_ptr<NoticeOpener> opener) {
  std::shared_ptr<NoticeOpener> old;
  {
    std::lock_guard<std::mutex> guard(installLock);
    old = std::exchange(installedOpener, std::move(opener));
  }
}

void installMainThread(std::shared_ptr<MainThread> mainThread) {
  std::shared_ptr<MainThread> old;
  {
    std::lock_guard<std::mutex> guard(installLock);
    old = std::exchange(installedMainThread, std::move(mainThread));
  }
}

std::shared_ptr<NoticeOpener> noticeOpener() {
  std::lock_guard<std::mutex> guard(installLock);
  return installedOpener;
}

std::shared_ptr<MainThread> mainThread() {
  std::lock_guard<std::mutex> guard(installLock);
  return installedMainThread;
}

void openNotice(const char* message, const char* title, int32_t time, int32_t level) {
  if (auto opener = noticeOpener()) opener->openNotice(message, title, time, level);
}

void postToMainThread(std::function<void()> work) {
  if (auto main = mainThread()) main->post(std::move(work));
}

} // namespace screen
