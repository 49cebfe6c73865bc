// The command line, the garble key, the configuration file, the archive name
// and the temporary directory.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

// The flags as one comparable text.
std::string flags() {
  const ArchiverOptions& o = options;
  std::string text;
  // The order of this table is the order of names in the text, so an expected string follows it
  // and not the order of the letters typed. Each name ends in a blank, as do the directory and the
  // key below, so that the parts can simply be joined.
  const std::pair<bool, const char*> all[] = {
      {o.moveSources, "move "},        {o.existingOnly, "existing "},
      {o.newerOnly, "newer "},         {o.deleteMembers, "delete "},
      {o.commentMembers, "comments "}, {o.archiveCommentOnly, "run_->old.archiveComment "},
      {o.verboseListing, "list "},     {o.archiveBitMode, "archiveBit "},
      {o.buildElsewhere, "build "},    {o.squashDisabled, "noSquash "},
      {o.archiveTimeLatest, "latest "}, {o.commentMode, "commentMode "},
      {o.editArchiveComment, "editArchiveComment "}, {o.listPager, "pager "},
  };
  for (const auto& [on, name] : all)
    if (on) text += name;
  // The directory and the key appear only when they are not empty, so a value set by mistake also
  // breaks a comparison with "".
  if (o.buildDirectory[0] != '\0') text += std::string("dir=") + o.buildDirectory + " ";
  if (o.garbleKey[0] != '\0') text += std::string("key=") + o.garbleKey + " ";
  return text;
}

// One command line and what it must give. The used count and the flags are compared only when the
// result is Run; in Usage and Help rows, 0 and "" merely fill the fields.
struct CommandCase {
  std::vector<std::string> args;
  CommandResult result;
  // The arguments taken by the prefixes and the command together. The archive name is not counted:
  // "-bc:\tmp", "-u", "ARC" gives 2.
  int used;
  std::string flags;
};
// Failure messages show the arguments, not the case's bytes.
inline void PrintTo(const CommandCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

// The fixture resets the archiver's state before each row, so flags set by one command line cannot
// show up in the next.
class CommandTest : public ArchiverFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, ReadsPrefixesCommandAndSubOptions) {
  const CommandCase& c = GetParam();
  // parseCommand takes writable char pointers and the parameter is const, hence the copy. The
  // pointers lead into these strings, so the vector must neither change nor go away before the
  // call is over.
  std::vector<std::string> args = c.args;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  // Cleared here so that "noSquash " appears only when the command line itself asked for it, as
  // "-otc" does.
  options.squashDisabled = false;
  // No row expects -1, so a Run that leaves the count unset fails.
  int used = -1;
  EXPECT_EQ(parseCommand(pointers.data(), int(pointers.size()), used), c.result);
  // After Usage or Help nothing more is checked: a refused command line may leave some options
  // already changed.
  if (c.result == CommandResult::Run) {
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(flags(), c.flags);
  }
}

// A row's position is part of its test name, so a row added in the middle renames all that follow;
// add new ones at the end if names matter. The key rows show whole repeats within 63 characters:
// "secret" has 6 letters and stands ten times, making 60, and 21 letters stand three times, making
// 63. In the last rows the later toggle wins, as in "-ot", "-nt", "-ot", and the unknown letters
// of "-oxyt" are passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTest,
    ::testing::Values(
        CommandCase{{"a", "SAVE"}, CommandResult::Run, 1, ""},
        CommandCase{{"-a", "SAVE"}, CommandResult::Run, 1, ""},
        CommandCase{{"A"}, CommandResult::Run, 1, ""},
        CommandCase{{"u"}, CommandResult::Run, 1, "newer "},
        CommandCase{{"f"}, CommandResult::Run, 1, "existing newer "},
        CommandCase{{"m"}, CommandResult::Run, 1, "move "},
        CommandCase{{"ma"}, CommandResult::Run, 1, "move "},
        CommandCase{{"mu"}, CommandResult::Run, 1, "move newer "},
        CommandCase{{"-MF"}, CommandResult::Run, 1, "move existing newer "},
        CommandCase{{"mc"}, CommandResult::Run, 1, "move commentMode "},
        CommandCase{{"i"}, CommandResult::Run, 1, "archiveBit "},
        CommandCase{{"d"}, CommandResult::Run, 1, "delete "},
        CommandCase{{"dq"}, CommandResult::Run, 1, "delete "},
        CommandCase{{"c"}, CommandResult::Run, 1, "comments "},
        CommandCase{{"x"}, CommandResult::Run, 1, "run_->old.archiveComment "},
        CommandCase{{"xz"}, CommandResult::Run, 1, "run_->old.archiveComment "},
        CommandCase{{"v"}, CommandResult::Run, 1, "list "},
        CommandCase{{"-vm"}, CommandResult::Run, 1, "list pager "},
        CommandCase{{"-aCXM"}, CommandResult::Run, 1, "commentMode editArchiveComment "},
        CommandCase{{"-aCXMG"}, CommandResult::Run, 1, "commentMode editArchiveComment "},
        CommandCase{{"-aCXMZ"}, CommandResult::Run, 1, "commentMode editArchiveComment "},
        CommandCase{{"-agsecret"}, CommandResult::Run, 1,
                    "key=SECRETSECRETSECRETSECRETSECRETSECRETSECRETSECRETSECRETSECRET "},
        CommandCase{{"-acgabcdefghijklmnopqrstu"}, CommandResult::Run, 1,
                    "commentMode key=ABCDEFGHIJKLMNOPQRSTUABCDEFGHIJKLMNOPQRSTUABCDEFGHIJKLMNOPQRSTU "},
        CommandCase{{"-aG"}, CommandResult::Usage, 0, ""},
        CommandCase{{"-aQ"}, CommandResult::Usage, 0, ""},
        CommandCase{{"-z"}, CommandResult::Usage, 0, ""},
        CommandCase{{"-"}, CommandResult::Usage, 0, ""},
        CommandCase{{"-l"}, CommandResult::Help, 0, ""},
        CommandCase{{"-b"}, CommandResult::Usage, 0, ""},
        CommandCase{{"-bc:\\tmp", "-u", "ARC"}, CommandResult::Run, 2, "newer build dir=C:/TMP "},
        CommandCase{{"b", "a"}, CommandResult::Run, 2, "build "},
        CommandCase{{"-ot", "-nt", "-ot", "a"}, CommandResult::Run, 4, "latest "},
        CommandCase{{"-otc", "a"}, CommandResult::Run, 2, "noSquash latest "},
        CommandCase{{"-oc", "-nc", "-oxyt", "a"}, CommandResult::Run, 4, "latest "}),
    // The case's number and its arguments' letters: 29_bctmp_u_ARC.
    [](const ::testing::TestParamInfo<CommandCase>& info) {
      // Names must be unique, and the letters alone are not: "a" and "-a" before SAVE both give
      // a_SAVE. The index tells them apart as 0_a_SAVE and 1_a_SAVE.
      std::string name = std::to_string(info.index);
      for (const std::string& arg : info.param.args) {
        name += '_';
        // GoogleTest allows only letters, digits and underscores in a name, so dashes, colons and
        // backslashes are dropped. A lone "-" leaves just its underscore.
        for (char c : arg)
          if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

// The configuration line is applied first and the command line after it, and each toggle asks for
// the opposite of its line. An ignored toggle would therefore leave the wrong value in both rows.
TEST_F(ArchiverFixture, TogglesOverrideTheConfigurationFile) {
  struct Case {
    const char* configLine;
    const char* toggle;
    bool latest;
  } cases[] = {{"ARCTIME=EARLIEST", "-ot", true}, {"ARCTIME LATEST", "-nt", false}};
  for (const Case& c : cases) {
    // Without this, the first row's latest setting would still be there when the second begins.
    options = ArchiverOptions{};
    // applyConfigLine takes writable text, so it gets a copy and not the literal.
    std::string line = c.configLine;
    applyConfigLine(line.data());
    std::string toggle = c.toggle, command = "a";
    char* args[] = {toggle.data(), command.data()};
    int used = 0;
    ASSERT_EQ(parseCommand(args, 2, used), CommandResult::Run);
    EXPECT_EQ(options.archiveTimeLatest, c.latest) << c.toggle;
  }
}

// The key is the password repeated as often as it fits whole into 63 characters: 16 goes three
// times and gives 48, 31 goes twice and gives 62, and 32 or more stands once. This test has no
// fixture, so it resets the options itself.
TEST(GarbleKeyTest, PasswordRepeatedBelowSixtyFourCharacters) {
  struct Case {
    std::size_t passwordLength;
    std::size_t keyLength;
  } cases[] = {{21, 63}, {16, 48}, {1, 63}, {40, 40}, {32, 32}, {31, 62}, {63, 63}};
  for (const Case& c : cases) {
    options = ArchiverOptions{};
    std::string password;
    // The letters run on past Z to A, which makes a wrong repeat visible. With 31 characters,
    // key[31] must be 'A' again, where a run that simply went on would have 'F'.
    for (std::size_t i = 0; i < c.passwordLength; ++i) password += char('A' + i % 26);
    ASSERT_TRUE(makeGarbleKey(password.c_str()));
    std::string key = options.garbleKey;
    EXPECT_EQ(key.size(), c.keyLength) << c.passwordLength;
    for (std::size_t i = 0; i < key.size(); ++i) ASSERT_EQ(key[i], password[i % password.size()]);
  }
  // The last row left a key of 63 characters. It is cleared so that the final check proves that
  // neither refused password, the empty one or the one of 64, wrote into the key.
  options = ArchiverOptions{};
  EXPECT_FALSE(makeGarbleKey(""));
  EXPECT_FALSE(makeGarbleKey(std::string(64, 'P').c_str()));
  EXPECT_EQ(options.garbleKey[0], '\0');
}

TEST_F(ArchiverFixture, PasswordTooLongIsRefused) {
  std::string argument = "-ag" + std::string(64, 'p');
  // The refusal ends the process, so the call is made in a child. Had parseCommand returned, the
  // exit code would be kReturned and not 1.
  Outcome result = runIsolated([this, &argument] {
    char* args[] = {argument.data()};
    int used = 0;
    parseCommand(args, 1, used);
  });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Password too long: 63 characters at most.\r\n");
}

TEST_F(ArchiverFixture, ConfigurationLines) {
  // Each line in turn; the settings after it.
  struct Case {
    const char* line;
    bool squash, latest, relaxed, lower, fixed;
    const char* buildDirectory;
  } cases[] = {
      {"squash=disable", true, false, false, false, false, ""},
      {"SQUASHON", false, false, false, false, false, ""},
      {"arctime=latest", false, true, false, false, false, ""},
      {"FILECHECK=RELAXED", false, true, true, false, false, ""},
      {"CASE=LOWER", false, true, true, true, false, ""},
      {"TEMPNAMES=FIXED", false, true, true, true, true, ""},
      {"ARCCOPY==c:\\build", false, true, true, true, true, "C:/BUILD"},
      {"NOTHINGHERE", false, true, true, true, true, "C:/BUILD"},
      // The first keyword found decides: SQUASH before ARCTIME.
      {"ARCTIMESQUASHLATEST", false, true, true, true, true, "C:/BUILD"},
      {"FILECHECK=STRICT", false, true, false, true, true, "C:/BUILD"},
  };
  // The options are not reset between rows: each row lists the whole state after its line and all
  // lines before it. Moving or adding a row changes what the later ones must expect.
  // FILECHECK=STRICT, for one, takes back only the relaxed check and leaves the other settings
  // standing.
  for (const Case& c : cases) {
    std::string line = c.line;
    applyConfigLine(line.data());
    EXPECT_EQ(options.squashDisabled, c.squash) << c.line;
    EXPECT_EQ(options.archiveTimeLatest, c.latest) << c.line;
    EXPECT_EQ(options.relaxedFileCheck, c.relaxed) << c.line;
    EXPECT_EQ(options.lowerCaseNames, c.lower) << c.line;
    EXPECT_EQ(options.fixedTempNames, c.fixed) << c.line;
    EXPECT_STREQ(options.buildDirectory, c.buildDirectory) << c.line;
  }
}

TEST_F(ArchiverFixture, ConfigurationFileIsReadLineByLine) {
  // Blanks are dropped; the last line, without a line end, is not read.
  scratch_.write("LAMPO.CFG", "squash = disable\r\narctime latest\r\nSQUASH ON\r\nFILECHECK RELAXED");
  readConfigFile();
  // The first line disables squashing and the third allows it again, so this holds only if the
  // third was read too.
  EXPECT_FALSE(options.squashDisabled);
  EXPECT_TRUE(options.archiveTimeLatest);
  EXPECT_FALSE(options.relaxedFileCheck);
}

TEST_F(ArchiverFixture, ConfigurationDirectoryFromTheEnvironment) {
  scratch_.mkdir("CFG");
  // The two files set different options, so the flags tell which one was read.
  scratch_.write("CFG/LAMPO.CFG", "CASE LOWER\r\n");
  scratch_.write("LAMPO.CFG", "TEMPNAMES FIXED\r\n");
  // A separator is added only where the directory lacks one, and a backslash counts as one.
  for (const char* directory : {"CFG", "CFG/", "CFG\\"}) {
    options = ArchiverOptions{};
    setenv("LAMPO.CFG", directory, 1);
    readConfigFile();
    EXPECT_TRUE(options.lowerCaseNames) << directory;
    EXPECT_FALSE(options.fixedTempNames) << directory;
  }
  setenv("LAMPO.CFG", "NOWHERE", 1);
  // With the variable set, a missing file is fatal, hence the child. It inherits the environment
  // set above.
  Outcome result = runIsolated([this] { readConfigFile(); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Can't open config file: NOWHERE/LAMPO.CFG\r\n");
  unsetenv("LAMPO.CFG");
  // Without the variable a missing file is no error.
  std::remove("LAMPO.CFG");
  Outcome quiet = runIsolated([this] { readConfigFile(); });
  EXPECT_EQ(quiet.exitCode, kReturned);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(ArchiverFixture, ArchiveNames) {
  struct Case {
    const char* argument;
    const char* path;
    const char* base;
    const char* exclusion;
  } cases[] = {
      {"save", "SAVE.ARC", "SAVE.ARC", "SAVE.$$$"},
      {"B:SAVE", "B:SAVE.ARC", "SAVE.ARC", "SAVE.$$$"},
      {"SAVE.", "SAVE.", "SAVE.", "SAVE.$$$"},
      {"dir.x\\save", "DIR.X/SAVE.ARC", "SAVE.ARC", "SAVE.$$$"},
      {"c:/work/old.pak", "C:/WORK/OLD.PAK", "OLD.PAK", "OLD.$$$"},
  };
  // One call sets all three names. ".ARC" is added only if the last part of the path has no dot:
  // "SAVE." stays as it is, while the dot in "dir.x\save" belongs to the directory and does not
  // count. The exclusion name is the base name with its extension replaced.
  for (const Case& c : cases) {
    setArchiveName(c.argument);
    EXPECT_STREQ(archivePath, c.path);
    EXPECT_STREQ(archiveBaseName, c.base);
    EXPECT_STREQ(exclusionName, c.exclusion);
  }
  // 59 characters and ".ARC" fill the buffer; one more is refused.
  std::string fits(59, 'N');
  setArchiveName(fits.c_str());
  EXPECT_EQ(std::string(archivePath), fits + ".ARC");
  // The length is judged with the extension added: 60 and 4 make 64, one more than the 63 that
  // fit.
  std::string tooLong(60, 'N');
  Outcome result = runIsolated([this, &tooLong] { setArchiveName(tooLong.c_str()); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Path too long: " + tooLong + ".ARC\r\n");
}

TEST_F(ArchiverFixture, TemporaryDirectoryFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* dosVersion;
    const char* directory;
  } cases[] = {
      {{}, nullptr, "./"},
      {{}, "2.11", ""},
      {{{"TMP", "/tmp"}}, nullptr, "/tmp/"},
      {{{"TMP", "/tmp"}, {"ARCTEMP", "B:"}}, nullptr, "B:"},
      {{{"TMP", "/tmp"}, {"ARCTEMP", "B:"}, {"LAMPOTMP", "c:\\t\\"}}, nullptr, "c:/t/"},
  };
  // LAMPOTMP goes before ARCTEMP, and ARCTEMP before TMP. A slash is added to "/tmp" but not after
  // the colon of "B:", and letters keep their case, unlike those of archive names.
  for (const Case& c : cases) {
    // Variables left by the row before would otherwise take part in this one.
    for (const char* name : {"LAMPOTMP", "ARCTEMP", "TMP", "LAMPO_DOS_VERSION"}) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    if (c.dosVersion != nullptr) setenv("LAMPO_DOS_VERSION", c.dosVersion, 1);
    setTempDirectory();
    EXPECT_STREQ(tempDirectory, c.directory);
  }
  // The environment belongs to the whole test process, so the last row's variables must not stay
  // behind.
  for (const char* name : {"LAMPOTMP", "ARCTEMP", "TMP", "LAMPO_DOS_VERSION"}) unsetenv(name);
}

}  // namespace
}  // namespace lampo::archiver::test
