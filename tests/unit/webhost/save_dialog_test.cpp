/*
 * Checks the two halves of saving through a dialog. check_suggested_name accepts only a single
 * plain UTF-8 file name of at most 255 bytes, and write_chosen_file replaces the chosen file's
 * content, or reports a failure that names the path.
 */
#include "webhost/save_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(SaveDialog, ASuggestedNameIsAPlainFileName) {
  // A leading dot and doubled dots inside a name are allowed; only "." and ".." on their own are
  // refused.
  for (const char* fine : {"Chat 2026-03-01.md", "Café.json", ".hidden", "a..b"}) {
    EXPECT_TRUE(webhost::check_suggested_name(fine).has_value()) << fine;
  }
  const std::pair<std::string, std::string> refused[] = {
      {"", "the file name is empty"},
      {".", "\".\" is not a file name"},
      {"..", "\"..\" is not a file name"},
      {"../escape.md", "the file name must not name a folder"},
      {"/etc/passwd", "the file name must not name a folder"},
      {std::string("a\0b", 3), "the file name must not name a folder"},
      {"Caf\xe9.md", "the file name is not valid UTF-8"},
      {std::string(256, 'x'), "the file name is longer than 255 bytes"},
  };
  for (const auto& [name, error] : refused) {
    auto checked = webhost::check_suggested_name(name);
    ASSERT_FALSE(checked.has_value()) << name;
    EXPECT_EQ(checked.error(), error) << name;
  }
}

TEST(SaveDialog, TheChosenFileGetsTheContentWholeAndNothingElseIsWritten) {
  auto folder = std::filesystem::temp_directory_path() / ("save-dialog-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto target = folder / "chat.md";
  { std::ofstream(target) << "old text that is longer than the new"; }

  ASSERT_TRUE(webhost::write_chosen_file(target.string(), "# New\nCafé\n").has_value());
  std::stringstream read;
  read << std::ifstream(target).rdbuf();
  EXPECT_EQ(read.str(), "# New\nCafé\n");
  // The folder holds exactly one entry afterwards, so no extra file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  auto missing = webhost::write_chosen_file((folder / "no-such-folder" / "x.md").string(), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("could not save " + (folder / "no-such-folder" / "x.md").string() + ": "))
      << missing.error();
  std::filesystem::remove_all(folder);
}

}  // namespace
