// A window that records what the commands asked of it.
#pragma once
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace lumra::test {

class FakeWindow : public shell::Window {
 public:
  std::vector<std::string> calls;
  double width = 0, height = 0;
  bool maximized = false;
  double scale = 1.0;
  bool fail_resize = false;
  bool fail_scale = false;
  bool on_top = false;

  std::string label() const override { return "main"; }
  std::expected<void, std::string> set_logical_size(double w, double h) override {
    calls.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
    if (fail_resize) return std::unexpected(std::string("resize refused"));
    width = w;
    height = h;
    return {};
  }
  std::expected<void, std::string> center() override { calls.push_back("center"); return {}; }
  std::expected<bool, std::string> is_maximized() override { return maximized; }
  std::expected<double, std::string> scale_factor() override {
    if (fail_scale) return std::unexpected(std::string("no monitor"));
    return scale;
  }
  std::expected<void, std::string> set_always_on_top(bool on) override {
    calls.push_back(on ? "top on" : "top off");
    on_top = on;
    return {};
  }
  std::expected<void, std::string> unminimize() override { calls.push_back("unminimize"); return {}; }
  std::expected<void, std::string> show() override { calls.push_back("show"); return {}; }
  std::expected<void, std::string> set_focus() override { calls.push_back("focus"); return {}; }
  std::expected<void, std::string> eval(std::string_view script) override {
    calls.push_back("eval " + std::string(script));
    return {};
  }
  std::expected<void, std::string> close() override { calls.push_back("close"); return {}; }
};

}  // namespace lumra::test
