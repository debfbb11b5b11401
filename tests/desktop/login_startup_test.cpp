// Login startup through the user's XDG autostart entry, against temporary
// configuration folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "desktop/login_startup.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Reads the whole file into one string; it is used only on paths the test has just written or
// expects to exist.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file at `path`; the parent folder must already exist, which is why the
// disabled-entry test creates the user autostart folder first.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Each test gets a new temporary folder: a user autostart folder under home and two system folders
// under etc1 and etc2, none of them created up front. The executable path holds a space so that
// quoting in Exec is exercised.
class LoginStartupTest : public ::testing::Test {
 protected:
  LoginStartupTest()
      : service_(AutostartFolders{dir_ / "home/autostart", {dir_ / "etc1/autostart", dir_ / "etc2/autostart"}},
                 "Tidyframe", "Local-first file automation, quietly in your menu bar", "/opt/tidy frame/tidyframe",
                 {"--background"}) {}

  // Declared before `service_` so it is constructed first; the initializer of `service_` builds
  // its folder paths from it.
  tf::testing::TempFolder dir_;
  XdgAutostartService service_;
};

TEST_F(LoginStartupTest, EnableWritesTheUserEntryAndDisableRemovesIt) {
  // The second argument is the isolated-profile flag. With no entry anywhere, startup reads as
  // off, available and without a message.
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt}));
  ASSERT_TRUE(set_startup_job(service_, false, true).ok());
  EXPECT_EQ(service_.user_entry_path(), dir_ / "home/autostart/Tidyframe.desktop");
  const std::string entry = read_text(service_.user_entry_path());
  // The Exec value is matched with a newline on each side so it must be a whole line: the path is
  // quoted because of its space, the argument is not.
  EXPECT_NE(entry.find("\nExec=\"/opt/tidy frame/tidyframe\" --background\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tidyframe\n")) << entry;
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{true, true, std::nullopt}));

  // Enabling twice rewrites the same entry.
  ASSERT_TRUE(set_startup_job(service_, false, true).ok());
  // A second enable produces byte-for-byte the same file, so repeating the request is harmless.
  EXPECT_EQ(read_text(service_.user_entry_path()), entry);

  ASSERT_TRUE(set_startup_job(service_, false, false).ok());
  // Disabling with no system entry in force removes the user entry rather than writing a hidden
  // one.
  EXPECT_FALSE(std::filesystem::exists(service_.user_entry_path()));
  EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt}));
  // Disabling with no entry succeeds.
  EXPECT_TRUE(set_startup_job(service_, false, false).ok());
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "home/autostart"), {}), 0);
}

TEST_F(LoginStartupTest, EntryDisabledByTheDesktopReadsAsOffAndEnablingRewritesIt) {
  std::filesystem::create_directories(dir_ / "home/autostart");
  // Each round overwrites the user entry with one turned off by a different key, and enabling must
  // replace it with an entry in force.
  for (const char* disabled : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write_text(service_.user_entry_path(),
               std::string("[Desktop Entry]\nType=Application\nExec=/x --background\n") + disabled + "\n");
    // Either key alone is enough to make an existing entry read as off.
    EXPECT_EQ(login_startup_status(service_, false), (StartupState{false, true, std::nullopt})) << disabled;
    ASSERT_TRUE(set_startup_job(service_, false, true).ok());
    EXPECT_EQ(login_startup_status(service_, false), (StartupState{true, true, std::nullopt}));
  }
  // A key outside the main group does not count.
  EXPECT_TRUE(autostart_entry_in_force("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n"));
  // Whitespace around the equals sign is accepted, so this spaced Hidden key still turns the entry
  // off.
  EXPECT_FALSE(autostart_entry_in_force("[Desktop Entry]\nExec=x\nHidden = true\n"));
}

TEST_F(LoginStartupTest, SystemEntryIsOverriddenByAHiddenUserEntryAndNeverChanged) {
  struct Case {
    const char* folder;      // system folder holding the entry, or nullptr
    const char* extra_line;  // a line that may turn the system entry off
    // Whether the system entry alone, with no user entry, makes startup read as on.
    bool system_in_force;
  };
  // No system entry, a plain one in either system folder, and one turned off by each disabling
  // key.
  const Case cases[] = {
      {nullptr, "", false},
      {"etc1/autostart", "", true},
      {"etc2/autostart", "", true},
      {"etc2/autostart", "Hidden=true\n", false},
      {"etc1/autostart", "X-GNOME-Autostart-enabled=false\n", false},
  };
  for (const Case& c : cases) {
    // Wipes and recreates the temporary folder so no user or system entry from the previous case
    // remains.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    std::string system_entry;
    const std::string system_text =
        std::string("[Desktop Entry]\nType=Application\nName=Tidyframe\nExec=/usr/bin/tidyframe --background\n") +
        c.extra_line;
    if (c.folder != nullptr) {
      std::filesystem::create_directories(dir_ / c.folder);
      system_entry = dir_ / c.folder + "/Tidyframe.desktop";
      write_text(system_entry, system_text);
    }
    const std::string label = std::string(c.folder ? c.folder : "no system entry") + " " + c.extra_line;
    // With no user entry yet, the status follows only the system entry.
    EXPECT_EQ(login_startup_status(service_, false), (StartupState{c.system_in_force, true, std::nullopt})) << label;

    // Off, on, off again: each request holds, whatever the system entry says.
    for (bool requested : {false, true, false}) {
      Status changed = set_startup_job(service_, false, requested);
      ASSERT_TRUE(changed.ok()) << label << requested << ": " << changed.error().full_text();
      EXPECT_EQ(login_startup_status(service_, false), (StartupState{requested, true, std::nullopt})) << label;
      const bool user_entry = std::filesystem::exists(service_.user_entry_path());
      // The expected files depend on whether the system entry is in force, but the status always
      // equals the request.
      if (c.system_in_force) {
        // Off is a hidden user entry; on is the system entry alone.
        EXPECT_EQ(user_entry, !requested) << label << requested;
        if (user_entry) {
          // The hidden entry carries only the group header, Type, Name and Hidden=true, as the
          // last check pins down.
          EXPECT_EQ(read_text(service_.user_entry_path()), hidden_autostart_entry_text("Tidyframe"));
        }
      } else {
        // With no system entry in force, on is a user entry and off is no user entry at all.
        EXPECT_EQ(user_entry, requested) << label << requested;
      }
      if (c.folder != nullptr) {
        // The system entry is read but its file is never rewritten.
        EXPECT_EQ(read_text(system_entry), system_text) << label;
      }
    }
  }
  EXPECT_EQ(hidden_autostart_entry_text("Tidyframe"),
            "[Desktop Entry]\nType=Application\nName=Tidyframe\nHidden=true\n");
}

TEST_F(LoginStartupTest, IsolatedProfileIsRefusedWithoutTouchingTheEntry) {
  // An isolated profile reports off and unavailable, with the fixed message as the reason.
  const StartupState isolated{false, false, std::string(kIsolatedStartupMessage)};
  EXPECT_EQ(kIsolatedStartupMessage.size(), 105u);
  EXPECT_EQ(login_startup_status(service_, true), isolated);
  // Both enabling and disabling are refused, each with exactly the message the status reports.
  for (bool requested : {true, false}) {
    Status refused = set_startup_job(service_, true, requested);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full_text(), kIsolatedStartupMessage);
  }
  // Not even the user's home folder was created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home"));
}

TEST_F(LoginStartupTest, UnreadableEntryMakesStartupUnavailable) {
  // A folder at the entry's path makes the read fail rather than look like a missing entry.
  std::filesystem::create_directories(dir_ / "home/autostart/Tidyframe.desktop");  // a folder: read fails
  StartupState state = login_startup_status(service_, false);
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.available);
  ASSERT_TRUE(state.message.has_value());
  EXPECT_TRUE(state.message->starts_with("Cannot read the OS login registration: Cannot read ")) << *state.message;
  Status refused = set_startup_job(service_, false, true);
  ASSERT_FALSE(refused.ok());
  // Enabling is refused with the same text the status gave, so an entry that could not be read is
  // never overwritten.
  EXPECT_EQ(refused.error().full_text(), *state.message);
}

TEST(DesktopExec, QuotesAndEscapesThePath) {
  // Worked example: the path is wrapped in double quotes, then a space and each argument follow
  // unquoted.
  EXPECT_EQ(desktop_exec_value("/usr/bin/tidyframe", {"--background"}), "\"/usr/bin/tidyframe\" --background");
  // Inside the quotes, a double quote, dollar sign or backquote gains two backslashes, a backslash
  // becomes four, and a percent sign is doubled; the argument is untouched.
  EXPECT_EQ(desktop_exec_value("/a \"b\"/$c`d`/100%/e\\f", {"--background"}),
            "\"/a \\\\\"b\\\\\"/\\\\$c\\\\`d\\\\`/100%%/e\\\\\\\\f\" --background");
}

// Keys come out as enabled, available, message, and an absent message is written as JSON null.
TEST(StartupStateJson, WritesNullMessageAndKeyOrder) {
  EXPECT_EQ(json::to_compact(startup_state_to_json({true, true, std::nullopt})),
            R"({"enabled":true,"available":true,"message":null})");
  EXPECT_EQ(json::to_compact(startup_state_to_json({false, false, std::string("x")})),
            R"({"enabled":false,"available":false,"message":"x"})");
}

}  // namespace
}  // namespace tf
