// The read-lease probe for writers, with real writers (descriptors of this
// process, a writable mapping, another process), refusals through the
// system-call seam, and a writer that opens the file while the lease is
// held.
#include "platform/writer_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::Call;
using tf::testing::CallInfo;
using tf::testing::ScopedCallHook;
using tf::testing::TempFolder;
using tf::testing::write_file;

class WriterProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_ / "download.bin";
    write_file(path_, "first bytes");
  }

  // Probes the file through a read-only descriptor of its own, as the
  // engine and the executor hold one.
  Result<FileWriters> probe() {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    return probe_file_writers(fd.get());
  }

  FileWriters probed() {
    Result<FileWriters> found = probe();
    EXPECT_TRUE(found.ok()) << found.error().full_text();
    return found.ok() ? *found : FileWriters::unknown;
  }

  TempFolder dir_;
  std::string path_;
};

// A child process that opens `path` for writing, says so on a pipe and
// holds the file open until the pipe from the parent is closed.
class WritingChild {
 public:
  explicit WritingChild(const std::string& path) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      const char opened = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &opened, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char opened = 'n';
    EXPECT_EQ(::read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    ::close(ready[0]);
  }
  ~WritingChild() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  WritingChild(const WritingChild&) = delete;
  WritingChild& operator=(const WritingChild&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST_F(WriterProbeTest, AnyWriterIsSeenUntilItLetsGoAndReadersAreNot) {
  struct Case {
    const char* name;
    // Starts a writer; the returned function ends it.
    std::function<std::function<void()>(const std::string&)> start;
  };
  const Case cases[] = {
      {"a descriptor opened for writing",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         EXPECT_GE(fd, 0);
         return std::function<void()>([fd] { ::close(fd); });
       }},
      {"a descriptor opened for reading and writing",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_GE(fd, 0);
         return std::function<void()>([fd] { ::close(fd); });
       }},
      {"a writable shared mapping whose descriptor is closed",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_GE(fd, 0);
         void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         EXPECT_NE(mapped, MAP_FAILED);
         ::close(fd);
         return std::function<void()>([mapped] { ::munmap(mapped, 4096); });
       }},
      {"another process",
       [](const std::string& path) {
         auto child = std::make_shared<WritingChild>(path);
         return std::function<void()>([child]() mutable { child.reset(); });
       }},
  };
  EXPECT_EQ(probed(), FileWriters::none);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> stop = c.start(path_);
    EXPECT_EQ(probed(), FileWriters::present);
    EXPECT_EQ(probed(), FileWriters::present);  // the probe holds nothing
    stop();
    EXPECT_EQ(probed(), FileWriters::none);
  }

  // Readers, and a descriptor that can neither read nor write, are not
  // writers.
  const int reader = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  const int path_only = ::open(path_.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(path_only, 0);
  EXPECT_EQ(probed(), FileWriters::none);
  ::close(reader);
  ::close(path_only);
}

TEST_F(WriterProbeTest, RefusedLeasesAreTold) {
  struct Case {
    const char* name;
    int take_error;     // errno of the F_RDLCK request (0: granted)
    int release_error;  // errno of the F_UNLCK request (0: done)
    std::optional<FileWriters> found;  // nullopt: an error
    const char* error;
  };
  const Case cases[] = {
      {"open for writing", EAGAIN, 0, FileWriters::present, ""},
      {"no leases on this file system", EINVAL, 0, FileWriters::unknown, ""},
      {"a file of another owner", EACCES, 0, FileWriters::unknown, ""},
      {"out of memory", ENOMEM, 0, std::nullopt, "Cannot allocate memory (os error 12)"},
      {"the release refused", 0, ENOLCK, std::nullopt, "No locks available (os error 37)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> requests;
    Result<FileWriters> found = FileWriters::none;
    {
      ScopedCallHook hook([&](const CallInfo& call) {
        if (call.call != Call::fcntl_lease) return 0;
        requests.push_back(call.lease);
        return call.lease == F_RDLCK ? c.take_error : c.release_error;
      });
      found = probe();
    }
    if (c.found) {
      ASSERT_TRUE(found.ok()) << found.error().full_text();
      EXPECT_EQ(*found, *c.found);
      // A lease refused is not released; one granted is, at once.
      const std::vector<int> expected =
          c.take_error != 0 ? std::vector<int>{F_RDLCK} : std::vector<int>{F_RDLCK, F_UNLCK};
      EXPECT_EQ(requests, expected);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().full_text(), c.error);
    }
  }
}

// A writer that opens the file while the lease is held breaks it: the
// kernel then signals the lease's owner, which must not end the program.
// The writer is refused while the lease stands (it opens without
// blocking) and gets the file once the probe has let go.
TEST_F(WriterProbeTest, AWriterArrivingWhileTheLeaseIsHeldDoesNotEndTheProgram) {
  int refused_with = 0;
  Result<FileWriters> found = FileWriters::unknown;
  {
    ScopedCallHook hook([&](const CallInfo& call) {
      if (call.call == Call::fcntl_lease && call.lease == F_UNLCK) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        refused_with = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        // Time for the signal to arrive, were it a deadly one.
        ::usleep(20000);
      }
      return 0;
    });
    found = probe();
  }
  EXPECT_EQ(refused_with, EAGAIN);
  ASSERT_TRUE(found.ok()) << found.error().full_text();
  EXPECT_EQ(*found, FileWriters::none);
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(writer, 0) << "the lease was not released";
  ::close(writer);
}

}  // namespace
}  // namespace tf
