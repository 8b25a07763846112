#include "shell/window_front.h"

#include <mutex>
#include <thread>

namespace quorvel::shell {

namespace {
std::mutex g_pause_mutex;
FrontPause g_pause;

void pause_on_top() {
  FrontPause pause;
  {
    std::lock_guard lock(g_pause_mutex);
    pause = g_pause;
  }
  if (pause) pause(kOnTopPause);
  else std::this_thread::sleep_for(kOnTopPause);
}
}  // namespace

void set_front_pause(FrontPause pause) {
  std::lock_guard lock(g_pause_mutex);
  g_pause = std::move(pause);
}

Result<bool> bring_window_to_front(platform::WindowHost& host, std::string_view label) {
  auto window = host.window(label);
  if (!window) return false;
  bool minimized = QV_TRY(window->is_minimized());
  if (minimized) QV_CHECK(window->unminimize());
  QV_CHECK(window->show());
  QV_CHECK(window->set_focus());
  QV_CHECK(window->set_always_on_top(true));
  pause_on_top();
  QV_CHECK(window->set_always_on_top(false));
  (void)window->request_attention_critical();
  return true;
}

}  // namespace quorvel::shell
