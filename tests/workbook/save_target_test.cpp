// Saving onto what is really there (links, devices, FIFOs, sockets, hard links, another user's
// file), saves cut short by a size limit or a signal, the temporary files a killed save leaves,
// and reading a file that is not what its name says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "tests/workbook/hostile_util.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/error.h"
#include "workbook/core/model.h"
#include "workbook/io/atomic_file.h"
#include "workbook/workbook_file.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;
using darvik::testing::HostileTest;
using darvik::testing::ReadAll;
using darvik::testing::WriteAll;

const std::vector<uint8_t> kOld(3000, 0x5A);
const std::vector<uint8_t> kNew(5000, 0xA5);

class SaveTarget : public HostileTest {
 protected:
  // The message of a failed save, or "" when it saved.
  static std::string Save(const fs::path& path, const std::vector<uint8_t>& bytes = kNew) {
    try {
      WriteFileAtomically(path.string(), bytes);
    } catch (const WorkbookError& e) {
      return e.message();
    }
    return "";
  }
  static std::vector<std::string> Entries(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool IsTemp(const std::string& name) { return IsSaveTempName(name); }
  static struct stat Lstat(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st;
  }
  // A scratch device node as root (the same as /dev/null); else /dev/null itself, which an
  // unprivileged save could not replace even if it tried.
  fs::path Device() {
    if (::geteuid() == 0) {
      fs::path dev = dir_ / "null-device";
      if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return dev;
    }
    return "/dev/null";
  }
  bool MakeSocket(const fs::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.string().size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, p.c_str());
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) ::close(s);
    return ok;
  }
};

TEST_F(SaveTarget, LinksAreFollowedToTheFileTheyName) {
  const fs::path real = dir_ / "real";
  fs::create_directory(real);
  WriteAll(real / "tally.xls", kOld);
  const fs::path links = dir_ / "links";
  fs::create_directory(links);
  fs::create_symlink("../real/tally.xls", links / "direct.xls");
  fs::create_symlink("direct.xls", links / "chain.xls");             // a link to a link
  fs::create_symlink(real / "new.xls", links / "dangling.xls");      // names a file yet to be made
  fs::create_symlink(dir_ / "none" / "x.xls", links / "nowhere.xls");  // into a missing folder
  fs::create_symlink("loop-b.xls", links / "loop-a.xls");
  fs::create_symlink("loop-a.xls", links / "loop-b.xls");

  EXPECT_EQ(Save(links / "direct.xls"), "");
  EXPECT_EQ(ReadAll(real / "tally.xls"), kNew);
  EXPECT_EQ(Save(links / "chain.xls", kOld), "");
  EXPECT_EQ(ReadAll(real / "tally.xls"), kOld);
  EXPECT_EQ(Save(links / "dangling.xls"), "");
  EXPECT_EQ(ReadAll(real / "new.xls"), kNew);
  EXPECT_EQ(Save(links / "nowhere.xls"),
            "保存できません（リンク先のフォルダーがありません: " + (dir_ / "none").string() + "）。");
  EXPECT_EQ(Save(links / "loop-a.xls"), "保存できません（リンクが循環していてたどれません）。");
  // The links stay links, and no temporary file is left on either side.
  for (const char* name : {"direct.xls", "chain.xls", "dangling.xls"})
    EXPECT_TRUE(fs::is_symlink(links / name)) << name;
  EXPECT_EQ(Entries(real), (std::vector<std::string>{"new.xls", "tally.xls"}));
  EXPECT_EQ(Entries(links).size(), 6u);
}

TEST_F(SaveTarget, DevicesFifosAndSocketsAreRefused) {
  const fs::path device = Device();
  const fs::path fifo = dir_ / "pipe.xls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const fs::path socket = dir_ / "sock.xls";
  const bool have_socket = MakeSocket(socket);
  fs::create_symlink(device, dir_ / "to-device.xls");

  struct Case {
    fs::path target;
    std::string message;
  } cases[] = {
      {device, "保存できません（装置ファイルは置き換えられません）。"},
      {dir_ / "to-device.xls", "保存できません（装置ファイルは置き換えられません）。"},
      {fifo, "保存できません（名前付きパイプ（FIFO）は置き換えられません）。"},
      {socket, "保存できません（ソケットは置き換えられません）。"},
  };
  for (const Case& c : cases) {
    if (c.target == socket && !have_socket) continue;
    const struct stat before = Lstat(c.target);
    EXPECT_EQ(Save(c.target), c.message) << c.target;
    try {
      CheckSaveTarget(c.target.string());
      ADD_FAILURE() << "accepted " << c.target;
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    const struct stat after = Lstat(c.target);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.target;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.target;
  }
  for (const std::string& name : Entries(dir_)) EXPECT_FALSE(IsTemp(name)) << name;
}

TEST_F(SaveTarget, ReplacedFileKeepsModeOwnerAndItsOtherNames) {
  const ::mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    ::mode_t mode;  // 0: no file there before
  } cases[] = {{"private.xls", 0600}, {"group.xls", 0640}, {"shared.xls", 0664}, {"new.xls", 0}};
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    if (c.mode) {
      WriteAll(p, kOld);
      ::chmod(p.c_str(), c.mode);
    }
    ASSERT_EQ(Save(p), "") << c.name;
    EXPECT_EQ(Lstat(p).st_mode & 07777, c.mode ? c.mode : (0666 & ~mask)) << c.name;
  }

  // A file with a second name: the name saved to gets the new content as a file of its own; the
  // other name keeps what was there, as a save never writes into the old file in place.
  WriteAll(dir_ / "first.xls", kOld);
  fs::create_hard_link(dir_ / "first.xls", dir_ / "second.xls");
  ASSERT_EQ(Save(dir_ / "first.xls"), "");
  EXPECT_EQ(ReadAll(dir_ / "first.xls"), kNew);
  EXPECT_EQ(ReadAll(dir_ / "second.xls"), kOld);
  EXPECT_EQ(Lstat(dir_ / "first.xls").st_nlink, 1u);

  if (::geteuid() != 0) {
    std::cerr << "(not root: another user's file is not tried)\n";
    return;
  }
  // An administrator's save leaves a user's file theirs.
  const fs::path theirs = dir_ / "theirs.xls";
  WriteAll(theirs, kOld);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ::chmod(theirs.c_str(), 0640);
  ASSERT_EQ(Save(theirs), "");
  const struct stat st = Lstat(theirs);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// darvik-cli save in a child process under a file-size limit, with the signal at its default (as
// a user's shell leaves it): the program must survive it and say why.
TEST_F(SaveTarget, FileSizeLimitGivesTheMessageAndLeavesNothing) {
  auto book = Workbook::CreateDefault();
  for (int r = 0; r < 3000; ++r) book->sheets[0]->GetOrCreate(r, 0).value = CellValue::Number(r * 1.5);
  const fs::path in = dir_ / "in.xls";
  WriteWorkbookFile(*book, in.string());
  ASSERT_GT(fs::file_size(in), 8192u);
  const fs::path out_dir = dir_ / "out";
  fs::create_directory(out_dir);
  const fs::path out = out_dir / "tally.xls";
  WriteAll(out, kOld);
  const fs::path err = dir_ / "stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string cli = std::string(DARVIK_BIN_DIR) + "/darvik-cli";
    ::execl(cli.c_str(), cli.c_str(), "save", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  auto text = ReadAll(err);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "darvik-cli: " + out.string() + ": 保存できません（ファイルが大きすぎて書き込めません）。\n");
  EXPECT_EQ(ReadAll(out), kOld);
  EXPECT_EQ(Entries(out_dir), std::vector<std::string>{"tally.xls"});
}

// A save in a child process is interrupted the moment its temporary file appears.
TEST_F(SaveTarget, InterruptedSaveRemovesItsTemporaryFile) {
  const std::vector<uint8_t> big(96u << 20, 0x42);
  const fs::path target = dir_ / "tally.xls";
  WriteAll(target, kOld);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int in = ::inotify_init1(IN_CLOEXEC);
    if (in < 0) GTEST_SKIP() << "no inotify here: the moment the temporary file appears is not seen";
    ASSERT_GE(::inotify_add_watch(in, dir_.c_str(), IN_CREATE), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      InstallSaveSignalHandlers();
      try {
        WriteFileAtomically(target.string(), big);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    bool seen = false;
    alignas(inotify_event) char buf[4096];
    while (!seen) {
      pollfd pfd{in, POLLIN, 0};
      if (::poll(&pfd, 1, 30000) != 1) break;
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len && IsTemp(ev->name)) seen = true;
        p += sizeof(inotify_event) + ev->len;
      }
    }
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": the save ended first";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"tally.xls"}) << "signal " << sig;
    EXPECT_EQ(ReadAll(target), kOld);
  }
}

TEST_F(SaveTarget, StaleTemporaryFilesOfDeadSavesAreRemoved) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  const std::string live = std::to_string(::getpid() == 1 ? ::getppid() : 1);
  struct Case {
    std::string name;
    bool old;  // untouched for an hour
    bool removed;
  } cases[] = {
      {".tally.xls.darvik-" + d + "-0.tmp", true, true},
      {".other.xls.darvik-" + d + "-7.tmp", true, true},      // any file's, in that folder
      {".tally.xls.darvik-" + d + "-1.tmp", false, false},    // still being written, maybe elsewhere
      {".tally.xls.darvik-" + live + "-0.tmp", true, false},  // its process runs
      {".tally.xls.tmp", true, false},                        // not ours
      {".tally.xls.darvik-x" + d + "-0.tmp", true, false},
      {"tally.xls.darvik-" + d + "-0.tmp", true, false},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    WriteAll(p, kOld);
    if (c.old) {
      timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
  }
  const std::string others = ".theirs.xls.darvik-" + d + "-0.tmp";  // another user's
  if (::geteuid() == 0) {
    WriteAll(dir_ / others, kOld);
    ::chown((dir_ / others).c_str(), 65534, 65534);
    timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, (dir_ / others).c_str(), times, 0);
  }
  ASSERT_EQ(Save(dir_ / "tally.xls"), "");
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir_ / c.name), c.removed) << c.name;
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::exists(dir_ / others));
  }
}

class ReadTarget : public HostileTest {
 protected:
  static std::string LoadMessage(const fs::path& p) {
    try {
      LoadWorkbookFile(p.string());
    } catch (const WorkbookError& e) {
      return e.message();
    }
    return "";
  }
  // Bytes this process has read so far, by any means.
  static long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
      if (key == "rchar:") return value;
    return -1;
  }
};

// A ZIP archive of one stored entry of `size` bytes, with only its headers written: the entry's
// bytes are a hole of the file. Returns the head and the tail (table of contents and end record).
std::pair<std::string, std::string> SparseZip(const std::string& entry, uint32_t size) {
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  std::string head;
  le(head, 0x04034b50, 4);
  le(head, 20, 2), le(head, 0, 2), le(head, 0, 2), le(head, 0, 4), le(head, 0, 4);
  le(head, size, 4), le(head, size, 4), le(head, static_cast<uint32_t>(entry.size()), 2), le(head, 0, 2);
  head += entry;
  std::string cd;
  le(cd, 0x02014b50, 4);
  le(cd, 20, 2), le(cd, 20, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4), le(cd, 0, 4);
  le(cd, size, 4), le(cd, size, 4), le(cd, static_cast<uint32_t>(entry.size()), 2);
  le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 4), le(cd, 0, 4);
  cd += entry;
  std::string tail = cd;
  le(tail, 0x06054b50, 4);
  le(tail, 0, 2), le(tail, 0, 2), le(tail, 1, 2), le(tail, 1, 2);
  le(tail, static_cast<uint32_t>(cd.size()), 4), le(tail, static_cast<uint32_t>(head.size()) + size, 4), le(tail, 0, 2);
  return {head, tail};
}

TEST_F(ReadTarget, WhatIsNotAWorkbookIsRefusedFromItsFirstBytes) {
  const auto [zip_head, zip_tail] = SparseZip("backup/house01.xls", 900u << 20);
  struct Case {
    const char* name;
    std::string head, tail;
    std::string message;
  } cases[] = {
      {"backup.xls.zip", zip_head, zip_tail, "Excel ブックではありません（ZIP 形式のファイルです）。"},
      {"list.xls", [] {
         std::string text;
         while (text.size() < 2 * kSniffSize) text += "名前,旧,新\nmoku01,1,2\n";
         return text;
       }(),
       "", "Excel ブックではありません（CSV またはテキスト形式のファイルです）。"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    WriteAll(p, c.head);
    // Sparse: no disk spent, but reading it whole would be.
    fs::resize_file(p, (c.tail.empty() ? 900u << 20 : fs::file_size(p) + (900u << 20)));
    std::ofstream(p, std::ios::binary | std::ios::app) << c.tail;
    const long long before = BytesRead();
    EXPECT_EQ(LoadMessage(p), c.message) << c.name;
    const long long read = BytesRead() - before;
    if (before >= 0) {
      // The first and the last bytes, or the first bytes twice (package, then .xls): never the whole.
      EXPECT_LE(read, 2 * static_cast<long long>(kSniffSize) + 4096) << c.name;
    }
    fs::remove(p);
  }
}

TEST_F(ReadTarget, OnlyRegularFilesAreReadAndNothingBlocks) {
  const fs::path fifo = dir_ / "pipe.xls";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const fs::path big = dir_ / "big.xls";
  WriteAll(big, std::string(100, 'x'));
  struct Case {
    fs::path path;
    uint64_t limit;
    std::string message;
  } cases[] = {
      {fifo, 1000, "ファイルを読み込めません（通常のファイルではありません）。"},
      {"/dev/zero", 1000, "ファイルを読み込めません（通常のファイルではありません）。"},
      {dir_, 1000, "ファイルを読み込めません（フォルダーです）。"},
      {dir_ / "none.xls", 1000, "ファイルが見つかりません。"},
      {big, 99, "ファイルを読み込めません（ファイルが大きすぎます）。"},
      {big, 100, ""},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      EXPECT_EQ(ReadFileBounded(c.path.string(), c.limit).size(), 100u);
    } catch (const WorkbookError& e) {
      message = e.message();
      EXPECT_EQ(e.path(), c.path.string());
    }
    EXPECT_EQ(message, c.message) << c.path;
  }

  // The name turns into a FIFO and back while it is read again and again: each read ends at once
  // (read, refused or not found), never waiting for a writer. A hang ends the child by alarm.
  const fs::path flip = dir_ / "flip.xls";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      const std::string f = (dir_ / "f.tmp").string(), r = (dir_ / "r.tmp").string();
      while (!stop) {
        ::mkfifo(f.c_str(), 0666);
        ::rename(f.c_str(), flip.c_str());
        int fd = ::open(r.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
        ::rename(r.c_str(), flip.c_str());
      }
    });
    for (int i = 0; i < 3000; ++i) {
      try {
        ReadFileBounded(flip.string(), 1000);
      } catch (const WorkbookError&) {
      }
    }
    stop = true;
    swapper.join();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reads hung on the FIFO";
}

// darvik-cli with too little memory for the workbook: each command says so, naming the file,
// instead of aborting or printing the library's text.
TEST_F(ReadTarget, OutOfMemoryIsAMessageInEveryCommand) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  auto book = Workbook::CreateDefault();
  for (int r = 0; r < 16384; ++r)
    for (int c = 0; c < 40; ++c) book->sheets[0]->GetOrCreate(r, c).value = CellValue::Number(r * 0.37 + c);
  const fs::path in = dir_ / "大きい.xls";
  WriteWorkbookFile(*book, in.string());
  book.reset();
  const fs::path err = dir_ / "stderr.txt", out = dir_ / "out.xls";
  for (std::vector<std::string> args : {std::vector<std::string>{"dump", in.string()},
                                        {"check", in.string()},
                                        {"save", in.string(), out.string()}}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), null = ::open("/dev/null", O_WRONLY);
      ::dup2(fd, 2);
      ::dup2(null, 1);
      // The process itself maps about 16 MB; the file (5.6 MB) and its model (655,360 cells) need
      // well over 12 more.
      rlimit limit{28u << 20, 28u << 20};
      ::setrlimit(RLIMIT_AS, &limit);
      const std::string cli = std::string(DARVIK_BIN_DIR) + "/darvik-cli";
      std::vector<char*> argv{const_cast<char*>(cli.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(cli.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << args[0] << " ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << args[0];
    auto text = ReadAll(err);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "darvik-cli: " + in.string() + ": ファイルを読み込めません（メモリが足りません）。\n")
        << args[0];
  }
  EXPECT_FALSE(fs::exists(out));
#endif
}

}  // namespace
}  // namespace darvik::wb
