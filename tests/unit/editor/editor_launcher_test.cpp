/*
 * Tests for open_in_editor and editor_allowed_roots, run against a throwaway data folder, an
 * install folder, an outside folder and a sibling "data-old" folder. EDITOR points at a fake
 * editor script that appends its pid, its argument count and its first argument to a record file.
 * editor_argument reads that line back, waits for the process to vanish and deletes the record, so
 * each case sees only its own launch. The cases cover accepted paths, refused paths with their
 * messages and log lines, how the editor program is chosen, and which allowed roots are collected.
 */
#include "editor_launcher.h"
#include "test_support.h"

#include <csignal>

namespace tamsel::editor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamsel::testing::eventually;
using tamsel::testing::read_file;
using tamsel::testing::ScopedEnv;
using tamsel::testing::StderrCapture;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

class OpenInEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    tamsel::testing::clean_data_env(env_);
    // Built on the canonical temporary folder, so these paths compare equal to the resolved paths
    // that the launcher reports and opens.
    data_ = fs::canonical(dir_.path()) / "data";
    install_ = fs::canonical(dir_.path()) / "install";
    outside_ = fs::canonical(dir_.path()) / "outside";
    fs::create_directories(data_ / "skills" / "folder");
    fs::create_directories(install_ / "bundles");
    write_file(data_ / "skills" / "a.md", "a");
    write_file(install_ / "bundles" / "b.md", "b");
    write_file(outside_ / "secret.txt", "s");
    // The name "data-old" starts with the text of the data folder's path, so a path under it must
    // still be refused as outside.
    write_file(dir_.path() / "data-old" / "c.md", "c");
    env_.set("TAMSEL_DATA_DIR", data_.string());

    record_ = dir_.path() / "editor-record";
    editor_ = dir_.path() / "bin" / "fake-editor";
    // The script records one line, for example "4321 1:/tmp/x/data/skills/a.md"; its final newline
    // shows that the line has been written in full.
    write_file(editor_, "#!/bin/sh\necho \"$$ $#:$1\" >> " + record_.string() + "\n", true);
    env_.set("EDITOR", editor_.string());
  }

  // Waits for the editor to report, then for it to be gone without a zombie left behind.
  std::string editor_argument() {
    if (!eventually([&] { return fs::exists(record_) && read_file(record_).ends_with("\n"); }, 5s)) return "<none>";
    std::istringstream line(read_file(record_));
    pid_t pid = 0;
    std::string rest;
    line >> pid;
    std::getline(line, rest);
    // kill with signal 0 still succeeds on a zombie, so ESRCH shows the pid is fully gone, meaning
    // the launcher reaped its child.
    reaped_ = eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s);
    // Removed so that the next case waits for a fresh line rather than reading this one.
    fs::remove(record_);
    // Drops the space left after the pid, so " 1:/p" becomes "1:/p".
    return rest.substr(1);
  }

  TempDir dir_;
  ScopedEnv env_;
  fs::path data_, install_, outside_, record_, editor_;
  bool reaped_ = false;
};

TEST_F(OpenInEditor, OpensFilesInsideTheAppsFoldersOnTheirCheckedPath) {
  fs::create_directories(dir_.path() / "shipped");
  write_file(dir_.path() / "shipped" / "d.md", "d");
  env_.set("QUOR_BUNDLES_ROOT", (dir_.path() / "shipped").string());
  // The link lives in the data folder but points into the install bundles; the editor must receive
  // the link's target.
  fs::create_symlink(install_ / "bundles" / "b.md", data_ / "skills" / "link-to-bundle.md");
  struct Case {
    std::string path;
    fs::path opened;
  };
  // Each case pairs the requested path with the path the editor must get; for example,
  // "skills/folder/../a.md" resolves to "skills/a.md".
  const std::vector<Case> cases = {
      {(data_ / "skills" / "a.md").string(), data_ / "skills" / "a.md"},
      {(data_ / "skills" / "folder" / ".." / "a.md").string(), data_ / "skills" / "a.md"},
      {(install_ / "bundles" / "b.md").string(), install_ / "bundles" / "b.md"},
      {(dir_.path() / "shipped" / "d.md").string(), fs::canonical(dir_.path()) / "shipped" / "d.md"},
      {(data_ / "skills" / "link-to-bundle.md").string(), install_ / "bundles" / "b.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = open_in_editor(c.path, install_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(editor_argument(), "1:" + c.opened.string());
    EXPECT_TRUE(reaped_) << "the editor was left a zombie";
  }
}

TEST_F(OpenInEditor, RefusesWhatIsNotAFileOfTheApp) {
  fs::create_symlink(outside_ / "secret.txt", data_ / "skills" / "escape.md");
  const std::string missing = (data_ / "skills" / "missing.md").string();
  const std::string folder = (data_ / "skills" / "folder").string();
  const std::string escape = (data_ / "skills" / "escape.md").string();
  const std::string sibling = (dir_.path() / "data-old" / "c.md").string();
  // An embedded NUL cannot be passed to the system, so the expected error is "Invalid argument"
  // rather than a missing file.
  const std::string with_nul = (data_ / "skills" / "a.md").string() + std::string(1, '\0') + "x";
  struct Case {
    std::string path;
    std::string error;
    std::string logged;  // the refusal's log line, when there is one
  };
  // Only the out-of-bounds refusals write a "[shell] " log line, and it names the resolved target,
  // not the requested link.
  const std::vector<Case> cases = {
      {missing, "cannot open '" + missing + "': No such file or directory", ""},
      {"", "cannot open '': No such file or directory", ""},
      {with_nul, "cannot open '" + with_nul + "': Invalid argument", ""},
      {folder, "refusing to open non-file path '" + folder + "'", ""},
      {escape, "refusing to open path outside the app's data/skills dirs: '" + escape + "'",
       "[shell] open_in_editor refused out-of-bounds path: " + (outside_ / "secret.txt").string()},
      {sibling, "refusing to open path outside the app's data/skills dirs: '" + sibling + "'",
       "[shell] open_in_editor refused out-of-bounds path: " + (fs::canonical(dir_.path()) / "data-old/c.md").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    StderrCapture log;
    const auto opened = open_in_editor(c.path, install_);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error);
    const auto lines = log.lines_starting("[shell] ");
    EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
  // The record file exists only if the fake editor ran, so its absence proves that none of the
  // refusals launched anything.
  EXPECT_FALSE(fs::exists(record_)) << "no editor may start for a refused path";
}

TEST_F(OpenInEditor, ChoosesTheEditorProgramAsGiven) {
  const std::string file = (data_ / "skills" / "a.md").string();
  const auto bin = dir_.path() / "bin";
  // This fake xdg-open writes "xdg" before its argument, so a fallback launch reads differently
  // from a launch of the fake editor.
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$$ $#:xdg $1\" >> " + record_.string() + "\n", true);
  env_.set("PATH", bin.string() + ":/usr/bin:/bin");

  {
    ScopedEnv unset{{"EDITOR", std::nullopt}};
    ASSERT_TRUE(open_in_editor(file, std::nullopt).has_value());
    EXPECT_EQ(editor_argument(), "1:xdg " + file);
  }
  {
    // An EDITOR value that is not UTF-8 is treated like an unset one and falls back to xdg-open.
    ScopedEnv not_text{{"EDITOR", "\xff-editor"}};
    ASSERT_TRUE(open_in_editor(file, std::nullopt).has_value());
    EXPECT_EQ(editor_argument(), "1:xdg " + file);
  }
  {
    ScopedEnv by_name{{"EDITOR", "fake-editor"}};  // found through PATH
    ASSERT_TRUE(open_in_editor(file, std::nullopt).has_value());
    EXPECT_EQ(editor_argument(), "1:" + file);
  }
  // The value with " --wait" is taken whole as a program name, not split into arguments, so it
  // fails with ENOENT, as does an empty value; neither falls back to xdg-open.
  const std::vector<std::string> unusable = {editor_.string() + " --wait", ""};
  for (const auto& editor : unusable) {
    ScopedEnv env{{"EDITOR", editor}};
    EXPECT_EQ(open_in_editor(file, std::nullopt).error(),
              "Failed to launch editor '" + editor + "' for '" + file + "': No such file or directory");
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(OpenInEditor, CollectsTheAllowedRootsThatExist) {
  struct Case {
    const char* name;
    std::optional<std::string> bundles_root;
    bool with_install;
    std::vector<fs::path> expected;
  };
  // An empty bundles variable adds nothing; a missing bundles folder is dropped; a bundles path
  // containing ".." is added in its canonical form, after the data folder.
  const std::vector<Case> cases = {
      {"data and install", std::nullopt, true, {data_, install_ / "bundles"}},
      {"empty bundles variable adds nothing", "", true, {data_, install_ / "bundles"}},
      {"missing bundles folder is dropped", (dir_.path() / "nope").string(), false, {data_}},
      {"bundles variable resolved", (data_ / "skills" / ".." / "skills").string(), false, {data_, data_ / "skills"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env{{"QUOR_BUNDLES_ROOT", c.bundles_root}};
    auto expected = c.expected;
    // Development builds also allow the source tree's bundles, last.
    if (const auto source = source_tree_bundles(); source && fs::exists(*source)) {
      expected.push_back(fs::canonical(*source));
    }
    // Without an install folder, its bundles folder is absent from the expected list.
    EXPECT_EQ(editor_allowed_roots(c.with_install ? std::optional(install_) : std::nullopt), expected);
  }
}

}  // namespace
}  // namespace tamsel::editor
