// Shared set-up of the widget tests: one offscreen application, and per test a fresh user
// store, data folder and program folder in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "settings/settings.h"
#include "ui/env.h"

namespace vy::ui::test {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing the application down at exit races the toolkit's own statics.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    app();
    char tmpl[] = "/tmp/vy_ui_test_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "machine");
    std::filesystem::create_directories(root_ / "prog");
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("CORVANE_MACHINE_DIR", (root_ / "machine").c_str(), 1);
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    settings_ = std::make_unique<Settings>();
    program_ = std::make_unique<frame::Program>();
    program_->progdir = (root_ / "prog").string() + "/";
    program_->datadir = root_.string() + "/";
    program_->stack.push("VYCOMM");
    Env& e = env();
    e = Env();
    e.program = program_.get();
    e.settings = settings_.get();
  }

  void TearDown() override {
    env() = Env();
    settings_.reset();
    program_.reset();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(root_);
  }

  Settings& settings() { return *settings_; }
  void scale(double height, double width) {
    settings_->LoadHeight = height;
    settings_->LoadWidth = width;
  }
  std::filesystem::path root_;

 private:
  std::filesystem::path old_dir_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<frame::Program> program_;
};

}  // namespace vy::ui::test
