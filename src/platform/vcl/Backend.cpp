// The headless back end, and the choice between it and the window back end that the environment
// asks for.
#include "platform/vcl/Backend.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace varnix {

namespace {

// One virtual monitor, no windows, no platform events.
class THeadlessBackend : public TBackend {
 public:
  TBackendKind Kind() const override { return bkHeadless; }
  std::vector<TMonitorInfo> Monitors() override { return {{Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1040)}}; }
  bool PollEvent(TInputEvent&, uint32_t TimeoutMs) override {
    if (TimeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs));
    return false;
  }
};

}  // namespace

std::unique_ptr<TBackend> CreateHeadlessBackend() { return std::make_unique<THeadlessBackend>(); }

std::unique_ptr<TBackend> CreateBackend(TBackendKind Kind) {
  if (Kind == bkWindow) {
    std::string Error;
    if (std::unique_ptr<TBackend> B = CreateSdlBackend(Error)) return B;
    std::cerr << "varnix: no window system (" << Error << "); running headless\n";
  }
  return CreateHeadlessBackend();
}

std::unique_ptr<TBackend> CreateBackendFromEnvironment() {
  const char* UI = std::getenv("VARNIX_UI");
  std::string Want = UI && *UI ? UI : "";
  if (Want.empty()) {
    const char* D = std::getenv("DISPLAY");
    const char* W = std::getenv("WAYLAND_DISPLAY");
    Want = (D && *D) || (W && *W) ? "window" : "headless";
  }
  if (Want != "window" && Want != "headless")
    std::cerr << "varnix: unknown VARNIX_UI \"" << Want << "\"; running headless\n";
  return CreateBackend(Want == "window" ? bkWindow : bkHeadless);
}

}  // namespace varnix
