// The manual pages against the programs' own usage and help texts: every
// command, sub-option, prefix and option those texts name has an entry of
// its own (a tagged paragraph) in the program's page.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool isUpperWord(const std::string& word) {
  for (char c : word)
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

// The names a usage or help text gives commands and options: the letters
// that open the first column of its indented tables ("A", "MA, MU, MF",
// "E or X", "B[dir]", "Gpass", "-Q"; not the words of examples and
// settings), with argument forms dropped, and every word of
// one or two capitals elsewhere ("CM", "PB", "N<TC>"), except parts of names
// such as READ.ME, *.C and <TC>; also the -zz check.
std::set<std::string> namesInText(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      const auto end = line.find("  ", 2);
      std::istringstream column(line.substr(2, end == std::string::npos ? std::string::npos : end - 2));
      std::string word;
      while (column >> word) {
        if (word == "or") continue;
        std::size_t i = 0;
        while (i < word.size() && word[i] == '-') ++i;
        std::size_t j = i;
        while (j < word.size() && std::isupper(static_cast<unsigned char>(word[j]))) ++j;
        if (j > i && j - i <= 2) names.insert(word.substr(i, j - i));
      }
    }
    for (std::size_t i = 0; i < line.size();) {
      if (!std::isalpha(static_cast<unsigned char>(line[i]))) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && std::isalpha(static_cast<unsigned char>(line[j]))) ++j;
      const std::string word = line.substr(i, j - i);
      const char before = i > 0 ? line[i - 1] : ' ';
      if (word.size() <= 2 && isUpperWord(word) && before != '.' && before != '<') names.insert(word);
      if (word == "zz" && before == '-') names.insert("ZZ");
      i = j;
    }
  }
  return names;
}

// The words of the tags of the tagged paragraphs (the line after .TP) in
// the sections that describe commands and options, split also at font
// changes, without macro names, in upper case. Examples do not count.
std::set<std::string> tagsInPage(const std::string& page) {
  static const std::set<std::string> kSections = {"COMMANDS", "SUB-OPTIONS", "PREFIXES", "OPTIONS"};
  std::set<std::string> tags;
  std::istringstream lines(page);
  std::string line;
  bool tagNext = false;
  bool counted = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH ", 0) == 0) counted = kSections.count(line.substr(4)) > 0;
    if (tagNext && counted) {
      std::string plain;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          if (line[i + 1] == 'f' && i + 2 < line.size()) plain += ' ', i += 2;  // \fB, \fI, \fR
          else if (line[i + 1] == '-') plain += '-', ++i;
          else ++i;
        } else {
          plain += line[i];
        }
      }
      if (!plain.empty() && plain[0] == '.') plain = plain.substr(plain.find(' ') + 1);
      std::string word;
      for (char c : plain + " ") {
        if (std::isalnum(static_cast<unsigned char>(c))) {
          word += c;
        } else if (!word.empty()) {
          tags.insert(upper(word));
          word.clear();
        }
      }
    }
    tagNext = line.rfind(".TP", 0) == 0;
  }
  return tags;
}

std::string readFile(const std::string& path) {
  std::ifstream in(std::string(LAMPO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct PageCase {
  const char* page;
  const char* texts;
  std::set<std::string> expected;  // names the texts must yield at least
};

TEST(ManPages, EveryCommandAndOptionOfTheUsageAndHelpTextsHasAnEntry) {
  const PageCase cases[] = {
      {"doc/lampo.1", "archiver/texts.txt",
       {"A", "U", "F", "M", "MA", "MU", "MF", "I", "D", "C", "X", "V", "L", "G", "B", "OT", "NT",
        "OC", "NC", "N", "O", "Q"}},
      {"doc/lampox.1", "extractor/texts.txt",
       {"E", "X", "T", "C", "CM", "P", "PA", "PB", "V", "VV", "N", "R", "B", "G", "L", "Q", "ZZ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::string text;
    for (const char* section : {"Usage", "Help", "Closing"}) text += storedText(c.texts, section);
    ASSERT_FALSE(text.empty());
    const std::set<std::string> names = namesInText(text);
    for (const auto& name : c.expected) EXPECT_TRUE(names.count(name)) << "not read from the texts: " << name;

    const std::string page = readFile(c.page);
    ASSERT_FALSE(page.empty());
    const std::set<std::string> tags = tagsInPage(page);
    for (const auto& name : names) EXPECT_TRUE(tags.count(name)) << "no entry in the page for " << name;
    for (const char* door : {"--help", "--version"})
      EXPECT_NE(page.find(".B \\-\\-" + std::string(door + 2) + "\n"), std::string::npos) << door;
  }
}

// Every page names the project's version in its title line.
TEST(ManPages, TitlesCarryTheProjectVersion) {
  for (const char* page : {"doc/lampo.1", "doc/lampox.1"}) {
    SCOPED_TRACE(page);
    const std::string text = readFile(page);
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_EQ(title.rfind(".TH ", 0), 0u);
    EXPECT_NE(title.find("\"LAMPO " LAMPO_VERSION "\""), std::string::npos) << title;
  }
}

// lampo-small has the page of lampo, which names it.
TEST(ManPages, TheSmallMemoryArchiverPointsAtTheArchiversPage) {
  EXPECT_EQ(readFile("doc/lampo-small.1"), ".so man1/lampo.1\n");
  const std::string page = readFile("doc/lampo.1");
  EXPECT_NE(page.find(".SH NAME\nlampo, lampo\\-small \\-"), std::string::npos);
}

// What the README and the pages tell users about methods and garbling:
// no member takes "whichever is smallest" of the five methods, the
// example of the method choice, and that garbling is no encryption.
TEST(ManPages, MethodChoiceAndGarblingAreDescribedAsTheyAre) {
  for (const char* file : {"README.md", "doc/lampo.1", "doc/lampox.1"}) {
    SCOPED_TRACE(file);
    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("whichever"), std::string::npos);
    EXPECT_NE(text.find("no encryption"), std::string::npos);
  }
  for (const char* file : {"README.md", "doc/lampo.1"}) {
    SCOPED_TRACE(file);
    const std::string text = readFile(file);
    EXPECT_NE(text.find("452 bytes by default"), std::string::npos);
    EXPECT_NE(text.find("108 bytes with"), std::string::npos);
  }
}

// Long options ("--lower-case") are named in the texts as they are typed;
// each has a tagged entry of its own in the page's OPTIONS.
TEST(ManPages, EveryLongOptionOfTheTextsHasAnEntry) {
  const std::pair<const char*, const char*> pages[] = {{"doc/lampo.1", "archiver/texts.txt"},
                                                       {"doc/lampox.1", "extractor/texts.txt"}};
  for (const auto& [pagePath, textsPath] : pages) {
    SCOPED_TRACE(pagePath);
    std::string text;
    for (const char* section : {"Usage", "Help", "Closing"}) text += storedText(textsPath, section);
    const std::string page = readFile(pagePath);
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      std::size_t end = at + 2;
      while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      std::string escaped;
      for (char c : text.substr(at, end - at)) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(page.find(".TP\n.B " + escaped + "\n"), std::string::npos) << "no entry for " << text.substr(at, end - at);
      at = end - 2;
    }
  }
}

TEST(ManPages, NamesAreReadFromTablesAndTextAlike) {
  const std::set<std::string> names = namesInText(
      "Usage: X [-Q] {N<TC>}\r\n"
      "  A  add        U  update\r\n"
      "  E or X  extract; CM pages\r\n"
      "  Gpass   password\r\n"
      "  B[dir]  build\r\n"
      "  LAMPOX SAVE  an example\r\n"
      "Examples: X -T READ.ME *.C, 36 after -zz\r\n");
  const std::set<std::string> expected = {"X", "Q", "N", "A", "U", "E", "CM", "G", "B", "T", "ZZ"};
  EXPECT_EQ(names, expected);
  const std::set<std::string> tags = tagsInPage(
      ".SH OPTIONS\n.TP\n.BR \\-p \", \" \\-pa\n.TP\n\\fBo\\fIletters\\fR\n.B not a tag\n.TP\n"
      ".BI \\-g password\n.SH EXAMPLES\n.TP\n.B lampox \\-vv\n");
  const std::set<std::string> expectedTags = {"P", "PA", "O", "LETTERS", "G", "PASSWORD"};
  EXPECT_EQ(tags, expectedTags);
}

}  // namespace
}  // namespace lampo::test
