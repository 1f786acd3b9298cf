// The pieces of the auto-update that need no service: version comparison, the wire form
// of tables, the documents folder, checksums, signatures, update manifests and ZIP extraction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "gateway/Value.h"
#include "support/TestDatabase.h"
#include "update/UpdateFiles.h"
#include "update/UpdateManifest.h"
#include "update/UpdateProtocol.h"
#include "update/UpdateSupport.h"
#include "update/ZarvoNewVersionAutoUpdateThreadUnit.h"

namespace jz {
namespace {

using test::TScratchFolder;

// One version-comparison case, read by the loop in the test below.
struct TVersionCase {
  const char* Current;
  const char* New;
  std::optional<bool> Newer;  // nothing: a conversion error
};

TEST(IsNewerVersionTest, ComparesFourPartVersionsAndRejectsShortOnes) {
  const TVersionCase cases[] = {
      {"3.54.4.5", "3.54.4.10", true},   // 0010 over 0005, not "10" under "5"
      {"3.54.4.5", "3.54.4.5", false},   // equal
      {"3.54.4.10", "3.54.4.5", false},  // older
      {"3.54.4.5", "3.55.0.0", true},
      {"3.9.0.0", "3.10.0.0", true},  // two-digit second part
      {"3.54.9.9999", "3.54.10.0", true},
      {"4.0.0.0", "3.99.9999.9999", false},
      {"3.54.4.5", "3.54.4", std::nullopt},  // three parts
      {"3.54.4", "3.54.4.5", std::nullopt},
      {"3.54.4.5", "3.54.4.x", std::nullopt},
      {"3.54.4.5", "123456789.54.4.5", true},            // 19 digits still fit 64 bits
      {"3.54.4.5", "99999999999.54.4.5", std::nullopt},  // 21 digits do not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Current) + " -> " + c.New);
    // A case with an engaged optional expects that result; an empty one expects EConvertError.
    if (c.Newer) {
      EXPECT_EQ(TZarvoNewVersionAutoUpdateThread::IsNewerVersion(c.Current, c.New), *c.Newer);
    } else {
      EXPECT_THROW(TZarvoNewVersionAutoUpdateThread::IsNewerVersion(c.Current, c.New), EConvertError);
    }
  }
}

TEST(UpdateProtocolTest, TableAndChangeLogSurviveTheWireByteForByte) {
  TDataPacket p;
  // The packet has one field of each of four types, so the wire form of each type is checked.
  p.Fields = {{"id", "id", "t", TFieldType::Integer, false, 0},
              {"name", "name", "t", TFieldType::String, false, 50},
              {"price", "price", "t", TFieldType::Float, false, 0},
              {"stamp", "stamp", "t", TFieldType::DateTime, false, 0}};
  const std::string thai = test::Tis("ไทย");
  // The second row mixes nulls with a string holding a quote and a backslash, which the JSON text
  // must escape and restore.
  p.Rows = {
      {TValue(int64_t{7}), TValue(thai), TValue(2.0), TValue(TDateTime::Encode(2024, 2, 29, 13, 5, 6, 789))},
      {TValue::Null(), TValue(std::string("a\"b\\c")), TValue::Null(), TValue::Null()}};
  // The log holds an update from row 0 to row 1 and an insert with an empty old row, so both
  // shapes of change cross the wire.
  std::vector<TChange> log{{TChangeKind::Update, p.Rows[0], p.Rows[1]}, {TChangeKind::Insert, {}, p.Rows[0]}};

  // Dumping to text and parsing again makes the round trip pass through the actual JSON string,
  // not just the json object.
  const std::string wire = PacketToJson(p, &log).dump();
  const nlohmann::json back = nlohmann::json::parse(wire);
  const TDataPacket q = PacketFromJson(back);
  ASSERT_EQ(q.Fields.size(), 4u);
  EXPECT_EQ(q.Fields[3].Type, TFieldType::DateTime);
  EXPECT_EQ(q.Fields[1].Size, 50);
  ASSERT_EQ(q.Rows.size(), 2u);
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // Checking Kind as well as equality catches a value that arrives as a different kind.
      EXPECT_EQ(q.Rows[r][c].Kind(), p.Rows[r][c].Kind());
      EXPECT_TRUE(q.Rows[r][c] == p.Rows[r][c]);
    }
  EXPECT_EQ(*q.Rows[0][1].TextPtr(), thai);  // TIS-620 bytes unchanged
  EXPECT_TRUE(q.Rows[0][2].FloatPtr());      // 2.0 stays a float
  // ChangesFromJson is given the field count, 4, which matches the row width of the packet.
  const auto changes = ChangesFromJson(back["changes"], 4);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Kind, TChangeKind::Update);
  EXPECT_TRUE(changes[0].NewRow[1] == p.Rows[1][1]);
  EXPECT_EQ(changes[1].Kind, TChangeKind::Insert);
  EXPECT_TRUE(changes[1].OldRow.empty());

  // A row of the wrong width or an unknown type is no data packet.
  nlohmann::json bad = back;
  // Dropping the first cell leaves a three-cell row under four fields.
  bad["rows"][0].erase(0);
  EXPECT_THROW(PacketFromJson(bad), EDatabaseError);
  bad = back;
  bad["fields"][0]["type"] = "Money";
  EXPECT_THROW(PacketFromJson(bad), EDatabaseError);
  EXPECT_THROW(JsonTextToBytes("\xE0\xB8\x81"), EConvertError);  // a code point above U+00FF
}

// Sets or unsets environment variables for one test. On destruction it restores each variable to
// the value it had before its first change.
class TEnvironment {
 public:
  void Set(const char* name, const std::string& value) {
    Save(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    unsetenv(name);
  }
  ~TEnvironment() {
    // A variable that was unset at first is unset again, not set to an empty string.
    for (const auto& [name, value] : Saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  void Save(const char* name) {
    // Only the first change of a name is saved, so a second Set cannot overwrite the original
    // value with the test's own.
    for (const auto& s : Saved)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    Saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

// Checks the lookup in three stages. Without user-dirs.dirs the result is HOME/Documents. With the
// file under HOME/.config, XDG_DOCUMENTS_DIR is read with $HOME replaced. With XDG_CONFIG_HOME
// set, the file in that folder is used.
TEST(DocumentsFolderTest, FollowsUserDirsFileElseDocumentsInHome) {
  TScratchFolder home;
  TEnvironment env;
  env.Set("HOME", home.Path);
  // Unsetting XDG_CONFIG_HOME makes the lookup use HOME/.config, so the machine's own setting
  // cannot leak in.
  env.Unset("XDG_CONFIG_HOME");
  EXPECT_EQ(DocumentsFolder(), home.Path + "/Documents");  // no user-dirs.dirs

  std::filesystem::create_directories(home.Path + "/.config");
  test::WriteFile(home.Path + "/.config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(DocumentsFolder(), home.Path + "/Dokumente");

  TScratchFolder config;
  env.Set("XDG_CONFIG_HOME", config.Path);
  test::WriteFile(config.File("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
  // The trailing slash of /srv/docs/ is not part of the result.
  EXPECT_EQ(DocumentsFolder(), "/srv/docs");
  test::WriteFile(config.File("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"relative\"\n");
  // A relative path in the file is not used, and the result falls back to HOME/Documents.
  EXPECT_EQ(DocumentsFolder(), home.Path + "/Documents");
}

TEST(UpdateServiceEndpointTest, CommandLineBeforeProgramSettings) {
  TEnvironment env;
  env.Set("JZ_UPDATE_HOST", "updates.example");
  // With JZ_UPDATE_PORT unset, the 8099 expected in the later calls cannot come from the
  // environment.
  env.Unset("JZ_UPDATE_PORT");
  std::string host, port;
  UpdateServiceEndpoint({"jhcis2zarvo", "10.1.2.3", "9000"}, host, port);
  EXPECT_EQ(host, "10.1.2.3");
  EXPECT_EQ(port, "9000");
  // With only a host argument, the port becomes 8099 rather than keeping the 9000 left in port by
  // the previous call.
  UpdateServiceEndpoint({"jhcis2zarvo", "10.1.2.3"}, host, port);
  EXPECT_EQ(host, "10.1.2.3");
  EXPECT_EQ(port, "8099");
  // With no arguments, the host comes from JZ_UPDATE_HOST.
  UpdateServiceEndpoint({"jhcis2zarvo"}, host, port);
  EXPECT_EQ(host, "updates.example");
  EXPECT_EQ(port, "8099");
}

TEST(UpdateFilesTest, Md5IsUpperCaseAndSha256LowerCaseHexOfTheBytes) {
  TScratchFolder dir;
  test::WriteFile(dir.File("abc"), "abc");
  EXPECT_EQ(FileMd5(dir.File("abc")), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(FileSha256(dir.File("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::WriteFile(dir.File("empty"), "");
  EXPECT_EQ(FileMd5(dir.File("empty")), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(FileSha256(dir.File("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A missing file throws from both hashes, unlike ReadFileBytes, which returns an empty string.
  EXPECT_ANY_THROW(FileMd5(dir.File("missing")));
  EXPECT_ANY_THROW(FileSha256(dir.File("missing")));
}

TEST(UpdateFilesTest, SignatureMustMatchMessageAndKey) {
  const auto key = test::NewSigningKey();
  // A second, independent key lets the table check that a signature from one key fails under the
  // other's public key.
  const auto other = test::NewSigningKey();
  const std::string data = "jhcis2zarvo update manifest 1\nprogram prog\n";
  struct TCase {
    const char* Name;
    std::string Signature;
    std::string PublicKey;
    bool Valid;
  };
  // VerifySignature accepts the signature as 64 raw bytes or as hex digits with a trailing
  // newline. Each of these makes it return false: another key, one added byte in the message, no
  // signature, or a two-byte public key.
  const TCase cases[] = {
      {"raw bytes", test::Sign(key, data), key.PublicHex, true},
      {"hex digits", BytesToHex(test::Sign(key, data), false) + "\n", key.PublicHex, true},
      {"another key", test::Sign(other, data), key.PublicHex, false},
      {"another message", test::Sign(key, data + " "), key.PublicHex, false},
      {"no signature", "", key.PublicHex, false},
      {"malformed key", test::Sign(key, data), "00ff", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(VerifySignature(data, c.Signature, c.PublicKey, why), c.Valid) << c.Name << ": " << why;
  }
  // The reason text is checked only for the malformed-key case.
  std::string why;
  EXPECT_FALSE(VerifySignature(data, test::Sign(key, data), "00ff", why));
  EXPECT_EQ(why, "Invalid update public key");
  // The service's signing: a seed of 64 hex digits gives the key pair's public key and signatures
  // that the independent key verifies.
  EXPECT_EQ(HexToBytes(PublicKeyOfSecret(key.SecretHex)), HexToBytes(key.PublicHex));
  EXPECT_TRUE(VerifySignature(data, SignMessage(key.SecretHex, data), key.PublicHex, why)) << why;
  EXPECT_FALSE(VerifySignature(data + "x", SignMessage(key.SecretHex, data), key.PublicHex, why));
  // A seed that is not 64 hex digits throws std::invalid_argument.
  EXPECT_THROW(SignMessage("00ff", data), std::invalid_argument);
}

// ManifestText must produce exactly the hand-built lines, and ParseManifest must give back each
// field. The table of bad texts then shows that the parser accepts only that strict form.
TEST(UpdateManifestTest, ReadsOnlyTheFormItWrites) {
  const std::string sha(64, 'a');
  TUpdateManifest m;
  m.Program = "jhcis2zarvo";
  m.Version = "9.0.0.29282";
  m.Type = 1;
  m.File = "jhcis2zarvo-9.0.0.29282.zip";
  m.Sha256 = sha;
  const std::string text = ManifestText(m);
  EXPECT_EQ(text, test::ManifestLines("jhcis2zarvo", "9.0.0.29282", 1, "jhcis2zarvo-9.0.0.29282.zip", sha));
  const TUpdateManifest back = ParseManifest(text);
  EXPECT_EQ(back.Program, m.Program);
  EXPECT_EQ(back.Version, m.Version);
  EXPECT_EQ(back.Type, 1);
  EXPECT_EQ(back.File, m.File);
  EXPECT_EQ(back.Sha256, sha);
  // A name containing a space and a dot survives the round trip unchanged.
  m.Program = "JHCIS Convert.exe";  // a Windows program name
  EXPECT_EQ(ParseManifest(ManifestText(m)).Program, "JHCIS Convert.exe");

  const std::string first = "jhcis2zarvo update manifest 1\n";
  // rest holds every line after program, so each bad case differs in one point from a text that
  // parses, as the last check shows.
  const std::string rest = "version 1.0.0.1\ntype 0\nfile f\nsha256 " + sha + "\n";
  const struct {
    const char* Name;
    std::string Text;
  } bad[] = {
      {"empty", ""},
      {"another first line", "update manifest 1\nprogram p\n" + rest},
      {"no program", first + rest},
      {"program twice", first + "program p\nprogram q\n" + rest},
      {"empty program", first + "program \n" + rest},
      {"blank after the value", first + "program p \n" + rest},
      {"control character", first + "program p\tq\n" + rest},
      {"unknown line", first + "program p\nsize 12\n" + rest},
      {"no final line end", first + "program p\n" + rest.substr(0, rest.size() - 1)},
      {"type no number", first + "program p\nversion 1.0.0.1\ntype one\nfile f\nsha256 " + sha + "\n"},
      {"type with sign", first + "program p\nversion 1.0.0.1\ntype +1\nfile f\nsha256 " + sha + "\n"},
      {"short hash", first + "program p\nversion 1.0.0.1\ntype 1\nfile f\nsha256 abc\n"},
      {"upper-case hash",
       first + "program p\nversion 1.0.0.1\ntype 1\nfile f\nsha256 " + std::string(64, 'A') + "\n"},
      {"carriage returns", first + "program p\r\n" + rest},
  };
  for (const auto& c : bad) EXPECT_THROW(ParseManifest(c.Text), EConvertError) << c.Name;
  EXPECT_NO_THROW(ParseManifest(first + "program p\n" + rest));
}

TEST(UpdateManifestTest, DownloadFileNameIsTheUrlsLastPart) {
  // The name is the last path part after any query or fragment is removed, so a slash inside the
  // query does not count. A URL ending in a slash gives an empty name, and a bare name comes back
  // as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:8099/files/prog-3.55.zip", "prog-3.55.zip"},
      {"https://h/a/b/setup.exe?token=1/2", "setup.exe"},
      {"https://h/a/setup.exe#part", "setup.exe"},
      {"https://h/a/", ""},
      {"setup.exe", "setup.exe"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(DownloadFileName(url), name) << url;
}

TEST(UpdateFilesTest, ExtractZipWritesEntriesAndRefusesEscapes) {
  TScratchFolder dir;
  // The lib/readme.txt entry checks that extraction creates the subfolder it needs.
  test::WriteZip(dir.File("good.zip"), {{"prog", "new program"}, {"lib/readme.txt", "hello"}});
  std::filesystem::create_directories(dir.File("out"));
  ExtractZip(dir.File("good.zip"), dir.File("out"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("out/prog")), "new program");
  EXPECT_EQ(test::ReadFileBytes(dir.File("out/lib/readme.txt")), "hello");

  // The entry ../escaped would land beside out, in the scratch folder itself, so the check after
  // the throw confirms nothing was written there.
  test::WriteZip(dir.File("evil.zip"), {{"../escaped", "x"}});
  EXPECT_ANY_THROW(ExtractZip(dir.File("evil.zip"), dir.File("out")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escaped")));
  // A file with a .zip name but plain-text contents must also throw.
  test::WriteFile(dir.File("notzip.zip"), "plain text");
  EXPECT_ANY_THROW(ExtractZip(dir.File("notzip.zip"), dir.File("out")));
}

}  // namespace
}  // namespace jz
