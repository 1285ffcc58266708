/*
 * Tests the ownership record that the supervisor keeps in the data directory, which proves that a
 * daemon left running by an earlier shell is its own. ended_process yields the pid and start time
 * of a process that has been reaped, so a record can name a shell or daemon that has ended. The
 * fixture installs a fake daemon and can start it directly as a left-behind daemon, then build a
 * record that proves it. The tests cover reading start times from /proc, writing and removing the
 * record, the four verdicts of judge_ownership_record, and how restart_local_backend and reap act
 * on each verdict.
 */
#include "supervisor.h"
#include "test_support.h"

#include <sys/stat.h>

namespace tamsel::supervisor {
namespace {

using namespace std::chrono_literals;
using tamsel::testing::eventually;
using tamsel::testing::process_runs;
using tamsel::testing::StderrCapture;
using tamsel::testing::TempDir;
using tamsel::testing::TokenHome;
using tamsel::testing::write_file;
namespace fs = std::filesystem;
using Kind = RecordVerdict::Kind;

// A process that ran and has been collected: its pid and start time name nothing alive.
std::pair<pid_t, std::uint64_t> ended_process() {
  // Starting /bin/true gives a real pid and start time for a process that is then reaped.
  auto process = spawn_child({.program = "/bin/true", .argv = {"/bin/true"}});
  if (!process) throw std::runtime_error("cannot start /bin/true");
  // Until it is collected its entry stays, zombie or not.
  const auto stamp = read_process_stamp(process->pid());
  (void)process->wait();
  // If the stamp could not be read, 0 is used as the start time.
  return {process->pid(), stamp ? stamp->start_time : 0};
}

// SetUp installs the fake daemon and a login shell with a fixed PATH. It also unsets the fake's
// control variables so the outer environment cannot steer it.
class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    tamsel::testing::install_fake_quord(install_, dir_ / "fake_quord.py");
    write_file(dir_ / "login-shell", "#!/bin/sh\necho /usr/bin:/bin\n", true);
    env_.set("SHELL", (dir_ / "login-shell").string());
    for (const char* name : tamsel::testing::fake_quord_variables) env_.set(name, std::nullopt);
  }

  // A daemon a shell left running: the stand-in daemon on the test's port, started here (and so
  // our child, for the test to collect it) as an earlier shell would have started it.
  ChildProcess start_left_daemon() {
    // The script is run directly with the arguments a shell would pass. Because it is started
    // here, the test owns it as a child and must kill and reap it.
    const std::string script = (dir_ / "fake_quord.py").string();
    auto daemon = spawn_child({.program = "/usr/bin/python3",
                               .argv = {"/usr/bin/python3", script, "-m", "quord", "--port", std::to_string(port_)},
                               .descriptors = {{-1, STDERR_FILENO}}});
    if (!daemon) throw std::runtime_error("cannot start the stand-in daemon");
    // A test only begins once the probe on port_ already judges the listener Ours.
    const bool answers = eventually([&] {
      return probe_listener(500ms, ProbeSettings{.port = port_}).outcome == ProbeOutcome::Ours;
    });
    if (!answers) throw std::runtime_error("the stand-in daemon does not answer");
    return std::move(*daemon);
  }

  // The record the shell that started `daemon` would have left, that shell having ended since.
  OwnershipRecord proving_record(pid_t daemon) const {
    // record_of_own_daemon stamps the daemon's pid, start time and the like for install_ and
    // data_.
    auto record = record_of_own_daemon(daemon, install_, data_);
    if (!record) throw std::runtime_error("cannot stamp the daemon");
    // The shell fields then name an ended process, so the check that the starting shell still runs
    // passes.
    std::tie(record->shell_pid, record->shell_start_time) = ended_process();
    return *record;
  }

  bool record_exists() const { return fs::exists(ownership_record_path(data_)); }

  std::unique_ptr<QuordProcess> make_state() {
    // The port given here is the one probed and judged against the record.
    return std::make_unique<QuordProcess>(install_, make_tail(), SupervisorSettings{.launch = {.port = port_}});
  }

  TempDir dir_;
  TokenHome home_;
  tamsel::testing::ScopedEnv env_;
  // data_ and install_ are built from home_ and dir_, so those two must stay declared first:
  // members are set up in declaration order.
  const fs::path data_ = home_.dir.path();
  const fs::path install_ = dir_ / "install";
  const std::uint16_t port_ = tamsel::testing::unused_port();
};

// The name in parentheses may contain ") ", so fields are counted from the last ')'. After it come
// the state and 18 numbers, which are fields 3 to 21. The next field, 22, is the start time,
// 987654 here. Text that is cut short, or has no parentheses, gives nothing.
TEST(ProcessStamp, TheStartTimeIsReadPastANameOfAnyShape) {
  const std::string after_name = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20\n";
  EXPECT_EQ(start_time_from_stat("123 (python3)" + after_name), 987654u);
  EXPECT_EQ(start_time_from_stat("123 (a) b (c))" + after_name), 987654u);
  EXPECT_EQ(start_time_from_stat("123 (cut short) S 1 2 3"), std::nullopt);
  EXPECT_EQ(start_time_from_stat("no name here"), std::nullopt);
  // A process of ours, read from the kernel: it started before now, and it is ours.
  const auto own = read_process_stamp(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(own->start_time, 0u);
  // The stamp carries the process owner, here the test's effective uid.
  EXPECT_EQ(own->uid, ::geteuid());
}

// The record must round-trip all seven fields and be readable and writable by its owner only
// (0600).
TEST_F(Ownership, ARecordIsWrittenWholeForTheUserAloneAndRemovedOnlyByItsDaemon) {
  const OwnershipRecord record{.pid = 4242, .start_time = 77, .boot_id = "boot", .install_dir = "/opt/tamsel",
                               .data_dir = data_.string(), .shell_pid = 4000, .shell_start_time = 70};
  ASSERT_TRUE(write_ownership_record(data_, record).has_value());
  struct stat info;
  ASSERT_EQ(::stat(ownership_record_path(data_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto read = read_ownership_record(data_);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::tie(read->pid, read->start_time, read->boot_id, read->install_dir, read->data_dir, read->shell_pid,
                     read->shell_start_time),
            std::tie(record.pid, record.start_time, record.boot_id, record.install_dir, record.data_dir,
                     record.shell_pid, record.shell_start_time));
  // Written through a file of its own that is renamed into place: nothing else is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // "auth" comes from TokenHome. Any temporary file used for the write must be gone.
  EXPECT_EQ(names, (std::vector<std::string>{"auth", "quord-owner.json"}));

  // Another daemon's stop leaves the record; its own daemon's stop removes it.
  remove_ownership_record(data_, 4242, 78);
  remove_ownership_record(data_, 4243, 77);
  EXPECT_TRUE(record_exists());
  remove_ownership_record(data_, 4242, 77);
  EXPECT_FALSE(record_exists());
}

// Only an unchanged record, reached directly or through a symlinked data directory, is Ours. An
// ended daemon, a reused pid or an earlier boot makes it Stale. Another data directory, another
// install folder, a live starting shell or an unheld port leave it NotProven.
TEST_F(Ownership, ARecordMakesTheDaemonOursOnlyWhenItProvesIt) {
  ChildProcess daemon = start_left_daemon();
  const pid_t pid = daemon.pid();
  const OwnershipRecord proving = proving_record(pid);
  const auto [ended_pid, ended_start] = ended_process();
  const fs::path data_link = dir_ / "data-link";
  fs::create_directory_symlink(data_, data_link);
  const std::uint16_t other_port = tamsel::testing::unused_port();

  struct Case {
    const char* name;
    std::function<void(OwnershipRecord&)> change;
    Kind expected;
    std::string reason;
    fs::path data_dir;
    std::uint16_t port;
  };
  const auto no_change = [](OwnershipRecord&) {};
  const std::string process = "process " + std::to_string(pid);
  const std::vector<Case> cases = {
      {"a record that proves its daemon", no_change, Kind::Ours, "", data_, port_},
      {"the data directory reached through a link", no_change, Kind::Ours, "", data_link, port_},
      {"a stale record: its daemon has ended",
       [&](OwnershipRecord& r) { std::tie(r.pid, r.start_time) = std::tie(ended_pid, ended_start); }, Kind::Stale,
       "process " + std::to_string(ended_pid) + " has ended", data_, port_},
      {"a foreign pid: the pid is another process's now", [](OwnershipRecord& r) { r.start_time += 1; }, Kind::Stale,
       process + " is not the one recorded: it started at another time", data_, port_},
      {"a record from before the computer last started", [](OwnershipRecord& r) { r.boot_id = "an-earlier-boot"; },
       Kind::Stale, "it was made before the computer last started", data_, port_},
      {"a record of another data directory", [](OwnershipRecord& r) { r.data_dir = "/elsewhere/Tamsel"; },
       Kind::NotProven, "it was made for another data directory, /elsewhere/Tamsel", data_, port_},
      {"a daemon of another installation", [](OwnershipRecord& r) { r.install_dir = "/opt/other-tamsel"; },
       Kind::NotProven, "it was started from another install folder, /opt/other-tamsel", data_, port_},
      {"the shell that started it still runs",
       [](OwnershipRecord& r) {
         // The test process's own pid and real start time make the starting shell look alive.
         r.shell_pid = ::getpid();
         r.shell_start_time = read_process_stamp(::getpid())->start_time;
       },
       Kind::NotProven, "the Tamsel that started it (pid=" + std::to_string(::getpid()) + ") still runs", data_, port_},
      {"a daemon that does not hold the port", no_change, Kind::NotProven,
       "it does not hold port " + std::to_string(other_port), data_, other_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a copy of the proving record and rewrites the file, since the Stale
    // cases delete it.
    OwnershipRecord record = proving;
    c.change(record);
    ASSERT_TRUE(write_ownership_record(data_, record).has_value());
    const RecordVerdict verdict = judge_ownership_record(c.data_dir, install_, c.port);
    EXPECT_EQ(verdict.kind, c.expected);
    EXPECT_EQ(verdict.reason, c.reason);
    // A daemon handle comes back only with Ours.
    EXPECT_EQ(verdict.daemon.has_value(), c.expected == Kind::Ours);
    if (verdict.daemon) {
      EXPECT_EQ(verdict.daemon->pid(), pid);
    }
    // Only a record that names a daemon that is gone is cleaned up.
    EXPECT_EQ(record_exists(), c.expected != Kind::Stale);
    // Judging signals nothing, whoever the pid belongs to.
    EXPECT_TRUE(process_runs(pid));
  }
  // The test started the daemon as its child, so it kills and reaps it itself.
  daemon.send_signal(SIGKILL);
  (void)daemon.wait();
}

// A missing file gives None. Content that is bad JSON, not an object, or holds a pid of the wrong
// type or sign is Stale and is deleted.
TEST_F(Ownership, NoRecordOrAnUnreadableOne) {
  EXPECT_EQ(judge_ownership_record(data_, install_, port_).kind, Kind::None);
  for (const std::string text : {"{not json", "[]", R"({"pid": "12"})", R"({"pid": -1, "start_time": 1})"}) {
    SCOPED_TRACE(text);
    write_file(ownership_record_path(data_), text);
    const RecordVerdict verdict = judge_ownership_record(data_, install_, port_);
    EXPECT_EQ(verdict.kind, Kind::Stale);
    EXPECT_TRUE(verdict.reason.starts_with("it cannot be read (")) << verdict.reason;
    EXPECT_FALSE(record_exists());
  }
}

// The supervisor starts the daemon itself and owns it. Once health reads running, the record names
// that daemon, this process as the shell and the canonical install path. reap then stops the
// daemon and removes the record.
TEST_F(Ownership, TheShellRecordsTheDaemonItStartsAndRemovesTheRecordWhenItStopsIt) {
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(state->owned()) << log.text();
  const pid_t pid = tamsel::testing::pid_after(log.lines_starting("[shell] "), "[shell] quord started (pid=");
  ASSERT_TRUE(eventually([&] { return compute_health(*state).status == "running"; }, 15s)) << log.text();
  const auto record = read_ownership_record(data_);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->pid, pid);
  EXPECT_EQ(record->shell_pid, ::getpid());
  EXPECT_EQ(record->install_dir, fs::canonical(install_).string());
  reap(*state);
  EXPECT_FALSE(record_exists());
}

// TAMSEL_DATA_DIR names a folder that does not exist yet. No record can be written at launch, so
// it must appear once the daemon answers.
TEST_F(Ownership, ADataDirectoryTheDaemonHasYetToMakeGetsTheRecordOnceItAnswers) {
  const fs::path fresh = dir_ / "fresh-data";
  env_.set("TAMSEL_DATA_DIR", fresh.string());
  env_.set("FAKE_DELAY", "1");
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  ASSERT_TRUE(state->owned()) << log.text();
  EXPECT_FALSE(fs::exists(fresh));
  // The daemon makes its data directory and token as it starts (the stand-in waits for them).
  write_file(fresh / "auth" / "quord_token.json", R"({"token":"secret-token"})");
  ASSERT_TRUE(eventually([&] { return compute_health(*state).status == "running"; }, 15s)) << log.text();
  EXPECT_TRUE(read_ownership_record(fresh).has_value());
  reap(*state);
  EXPECT_FALSE(fs::exists(ownership_record_path(fresh)));
}

// The left-behind daemon with a proving record is adopted rather than replaced. Its health shows
// an empty log tail, since its output is not watched.
TEST_F(Ownership, ADaemonAnEarlierShellLeftRunningIsOursToStop) {
  ChildProcess daemon = start_left_daemon();
  ASSERT_TRUE(write_ownership_record(data_, proving_record(daemon.pid())).has_value());
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  EXPECT_TRUE(state->owned());
  EXPECT_EQ(to_json(compute_health(*state)), R"({"status":"running","error":null,"log_tail":[]})");
  reap(*state);
  // The second reap must not stop the daemon again: the log holds one stop sequence only.
  reap(*state);
  // Destroying the state first lets any log lines from teardown be captured before the log is
  // checked.
  state.reset();
  const std::string pid = std::to_string(daemon.pid());
  EXPECT_EQ(log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] quord on port " + std::to_string(port_) + " (pid=" + pid +
                                          ") was started by an earlier Tamsel of this installation for this data "
                                          "directory; stopping it at exit as our own",
                                      "[shell] stopping quord tree (pid=" + pid + ")",
                                      "[shell] quord exited after SIGTERM"}));
  ASSERT_TRUE(eventually([&] { return !process_runs(daemon.pid()); }, 5s)) << "the daemon was left running";
  const auto status = daemon.wait();
  ASSERT_TRUE(status.has_value());
  // The daemon is the test's child, so its exit status shows it ended cleanly on SIGTERM.
  EXPECT_EQ(describe_wait_status(*status), "exit status: 0");  // it stopped as asked
  EXPECT_FALSE(record_exists());
}

// A start time that does not match makes the record Stale, and it is removed. The listener still
// answers as compatible, so it is used but not owned, and reap leaves it running.
TEST_F(Ownership, ADaemonTheRecordDoesNotProveIsExternalAndLeftRunning) {
  ChildProcess daemon = start_left_daemon();
  OwnershipRecord record = proving_record(daemon.pid());
  record.start_time += 1;  // the pid, reused by a process that happens to be a daemon too
  ASSERT_TRUE(write_ownership_record(data_, record).has_value());
  StderrCapture log;
  auto state = make_state();
  restart_local_backend(*state);
  EXPECT_FALSE(state->owned());
  reap(*state);
  state.reset();
  const std::string pid = std::to_string(daemon.pid());
  EXPECT_EQ(log.lines_starting("[shell] "),
            (std::vector<std::string>{"[shell] removed the stale ownership record of quord (pid=" + pid + "): process " +
                                          pid + " is not the one recorded: it started at another time",
                                      "[shell] found a compatible quord already listening on port " +
                                          std::to_string(port_) + "; using it as it is",
                                      "[shell] quord is external, leaving it running"}));
  EXPECT_TRUE(process_runs(daemon.pid()));
  EXPECT_FALSE(record_exists());
  daemon.send_signal(SIGKILL);
  (void)daemon.wait();
}

}  // namespace
}  // namespace tamsel::supervisor
