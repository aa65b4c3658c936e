// The updater with the shell's own windows interface, as theUpdater, for tests that need the
// status text, the bitmaps or dialog placement.
#pragma once

#include <gtest/gtest.h>

#include "fwloader/shell/shell_ui.h"
#include "fwloader/workflow/updater.h"

namespace shelltest {

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : m_ui(nullptr), m_updater(&m_ui) { fwl::theUpdater = &m_updater; }
  ~UpdaterTest() override { fwl::theUpdater = nullptr; }

  fwl::CShellUi m_ui;
  fwl::CUpdater m_updater;
};

}  // namespace shelltest
