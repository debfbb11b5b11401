// Login startup through the user's XDG autostart entry, against temporary
// configuration folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "desktop/login_startup.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

class LoginStartupTest : public ::testing::Test {
 protected:
  LoginStartupTest()
      : service_(AutostartFolders{dir_ / "home/autostart", {dir_ / "etc1/autostart", dir_ / "etc2/autostart"}},
                 "Tidyframe", "Local-first file automation, quietly in your menu bar", "/opt/tidy frame/tidyframe",
                 {"--background"}) {}

  tf::testing::TempFolder dir_;
  XdgAutostartService service_;
};

TEST_F(LoginStartupTest, EnableWritesTheUserEntryAndDisableRemovesIt) {
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt}));
  ASSERT_TRUE(set_startup_job(service_, false, true).ok());
  EXPECT_EQ(service_.user_entry_path(), dir_ / "home/autostart/Tidyframe.desktop");
  const std::string entry = read_text(service_.user_entry_path());
  EXPECT_NE(entry.find("\nExec=\"/opt/tidy frame/tidyframe\" --background\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tidyframe\n")) << entry;
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{true, true, std::nullopt}));

  // Enabling twice rewrites the same entry.
  ASSERT_TRUE(set_startup_job(service_, false, true).ok());
  EXPECT_EQ(read_text(service_.user_entry_path()), entry);

  ASSERT_TRUE(set_startup_job(service_, false, false).ok());
  EXPECT_FALSE(std::filesystem::exists(service_.user_entry_path()));
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt}));
  // Disabling with no entry succeeds.
  EXPECT_TRUE(set_startup_job(service_, false, false).ok());
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "home/autostart"), {}), 0);
}

TEST_F(LoginStartupTest, EntryDisabledByTheDesktopReadsAsOffAndEnablingRewritesIt) {
  std::filesystem::create_directories(dir_ / "home/autostart");
  for (const char* disabled : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write_text(service_.user_entry_path(),
               std::string("[Desktop Entry]\nType=Application\nExec=/x --background\n") + disabled + "\n");
    EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt})) << disabled;
    ASSERT_TRUE(set_startup_job(service_, false, true).ok());
    EXPECT_EQ(login_startup_status(service_, false), (StartupState{true, true, std::nullopt}));
  }
  // A key outside the main group does not count.
  EXPECT_TRUE(autostart_entry_in_force("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n"));
  EXPECT_FALSE(autostart_entry_in_force("[Desktop Entry]\nExec=x\nHidden = true\n"));
}

TEST_F(LoginStartupTest, SystemEntryIsReadButNeverRemoved) {
  std::filesystem::create_directories(dir_ / "etc2/autostart");
  const std::string system_entry = dir_ / "etc2/autostart/Tidyframe.desktop";
  write_text(system_entry, "[Desktop Entry]\nType=Application\nExec=/x --background\n");
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{true, true, std::nullopt}));
  Status off = set_startup_job(service_, false, false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().full_text(), "OS login registration did not persist.");
  EXPECT_TRUE(std::filesystem::exists(system_entry));
  // The user's entry comes first: a user entry marked hidden masks it.
  std::filesystem::create_directories(dir_ / "home/autostart");
  write_text(service_.user_entry_path(), "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt}));
}

TEST_F(LoginStartupTest, IsolatedProfileIsRefusedWithoutTouchingTheEntry) {
  const StartupState isolated{false, false, std::string(kIsolatedStartupMessage)};
  EXPECT_EQ(kIsolatedStartupMessage.size(), 105u);
  EXPECT_EQ(login_startup_status(service_, true), isolated);
  for (bool requested : {true, false}) {
    Status refused = set_startup_job(service_, true, requested);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full_text(), kIsolatedStartupMessage);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home"));
}

TEST_F(LoginStartupTest, UnreadableEntryMakesStartupUnavailable) {
  std::filesystem::create_directories(dir_ / "home/autostart/Tidyframe.desktop");  // a folder: read fails
  StartupState state = login_startup_status(service_, false);
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.available);
  ASSERT_TRUE(state.message.has_value());
  EXPECT_TRUE(state.message->starts_with("Cannot read the OS login registration: Cannot read ")) << *state.message;
  Status refused = set_startup_job(service_, false, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), *state.message);
}

TEST(DesktopExec, QuotesAndEscapesThePath) {
  EXPECT_EQ(desktop_exec_value("/usr/bin/tidyframe", {"--background"}), "\"/usr/bin/tidyframe\" --background");
  EXPECT_EQ(desktop_exec_value("/a \"b\"/$c`d`/100%/e\\f", {"--background"}),
            "\"/a \\\\\"b\\\\\"/\\\\$c\\\\`d\\\\`/100%%/e\\\\\\\\f\" --background");
}

TEST(StartupStateJson, WritesNullMessageAndKeyOrder) {
  EXPECT_EQ(json::to_compact(startup_state_to_json({true, true, std::nullopt})),
            R"({"enabled":true,"available":true,"message":null})");
  EXPECT_EQ(json::to_compact(startup_state_to_json({false, false, std::string("x")})),
            R"({"enabled":false,"available":false,"message":"x"})");
}

}  // namespace
}  // namespace tf
