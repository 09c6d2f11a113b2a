// PGP 2 material that gpg1 reads badly or not at all: too many signatures, disabled keys,
// damaged keyrings, secret keys under a cipher it can't use, overlong user ids and secret
// keyrings listed alone. Each case makes its own small file and says what the user is told.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "pgp/gpg_home.h"
#include "pgp/packet_writer.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

// The lines of a listing that show keys, with their type column ("pub"/"sec") cut off.
std::vector<std::string> KeyLines(const std::string& listing) {
  // The last line counts even without a newline after it: nl is then npos, which as a length takes
  // the rest of the text, and the loop ends after testing that line.
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t nl = listing.find('\n', pos);
    std::string line = listing.substr(pos, nl == std::string::npos ? nl : nl - pos);
    // rfind with start 0 tests for a prefix. Cutting three characters leaves the space and all
    // that follows, so a "sec" line and a "pub" line of the same key compare equal.
    if (line.rfind("pub ", 0) == 0 || line.rfind("sec ", 0) == 0) v.push_back(line.substr(3));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return v;
}

// Where the cipher byte of an old secret key packet stands: after its header, the version, time,
// validity and algorithm, and the public numbers n and e.
size_t CipherByteAt(const std::string& packet) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packet.data());
  // The low two bits of an old header give the size of its length field, 1, 2 or 4 bytes for 0, 1
  // or 2; the 8 are version 1, time 4, validity 2 and algorithm 1. A header byte of 0x95 gives 1 +
  // 2 + 8 = 11, where n begins. The packet must have a definite length.
  size_t at = 1 + (1u << (p[0] & 3)) + 8;
  // Each number is a two-byte bit count, high byte first, then the bits rounded up to whole bytes.
  // From 11, an n of 1024 bits takes 2 + 128 and an e of 5 bits takes 2 + 1, so the result is 144.
  for (int i = 0; i < 2; ++i) at += 2 + ((p[at] << 8 | p[at + 1]) + 7) / 8;
  return at;
}

// Each test gets a home and PGP 2 material of its own under one root folder. A test that needs a
// bad keyring damages a copy from OldFolder, so the material's own rings stay whole for the cases
// that follow.
class Pgp2Faults : public testing::Test {
 protected:
  Pgp2Faults() : root(fs::path(home.home).parent_path().string()), material(root) {
    // gpg1 behind a wrapper that notes every argument vector it is given.
    bin = root + "/wrap";
    log = root + "/gpg1-args";
    fs::create_directories(bin);
    // "$*" joins the arguments with spaces, so a run normally adds one line to the log. The real
    // gpg1 is called by its full path, or the wrapper would find itself on PATH; exec hands over
    // input, output and exit status unchanged.
    WriteFile(bin + "/gpg1",
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec /usr/bin/gpg1 \"$@\"\n");
    fs::permissions(bin + "/gpg1", fs::perms::owner_all);
  }

  // A PGPPATH folder of its own, first holding the material's keyrings.
  std::string OldFolder(const std::string& name) {
    // copy_file fails when its target exists, so a name can be used once within a test.
    std::string dir = root + "/" + name;
    fs::create_directories(dir);
    for (const char* f : {"pubring.pgp", "secring.pgp"})
      fs::copy_file(material.old + "/" + f, dir + "/" + f);
    return dir;
  }
  // A fresh key pair from the generator: its public and secret key files.
  std::pair<std::string, std::string> NewKey(const std::string& uid,
                                             std::vector<std::string> flags = {}) {
    // The counter gives each key files of its own, so two keys made in one test don't overwrite
    // each other.
    std::string base = root + "/gen-" + std::to_string(generated++);
    flags.insert(flags.begin(), PGP2_KEYGEN);
    // The generator takes its options first, then the user id and the two output files, so the
    // caller's flags end up between the program and these.
    flags.insert(flags.end(), {uid, base + ".pub", base + ".sec"});
    RunResult r = RunCaptured(flags, {});
    // EXPECT and not ASSERT, since gtest's ASSERT returns without a value and can't stand in a
    // function that returns one.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return {ReadFile(base + ".pub"), ReadFile(base + ".sec")};
  }
  // gpg1's key id of the key with this user id on the material's keyrings.
  std::string KeyId(const std::string& uid) {
    RunResult r = material.Gpg1({"--with-colons", "--list-keys", uid});
    size_t at = r.output.find("pub:");
    // Each round moves just past the next colon: after "pub:", then past the validity, the key
    // length and the algorithm. That lands on the fifth field, the key id of 16 hex digits.
    for (int i = 0; i < 4 && at != std::string::npos; ++i) at = r.output.find(':', at) + 1;
    return at == std::string::npos ? "(none)" : r.output.substr(at, 16);
  }
  // An empty text means the wrapper wasn't run since the log was last removed, so a check that
  // something is absent from the log also holds when gpg1 never started.
  std::string Gpg1Log() const { return Exists(log) ? ReadFile(log) : ""; }

  // The order of these members matters: they are built in the order declared, root is taken from
  // home, and material is made in root.
  GpgHome home;
  std::string root;
  Pgp2Material material;
  std::string bin, log;
  int generated = 0;
};

// The key id of an old public key packet: the low 64 bits of n.
std::string OldKeyId(const std::string& packet) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(packet.data());
  size_t at = 1 + (1u << (p[0] & 3)) + 8;
  // With a two-byte length field and an n of 1024 bits, at is 11 and end is 11 + 2 + 128 = 141, so
  // the id comes from bytes 133 to 140. This works on the packet alone, where KeyId needs the key
  // to be on the material's rings.
  size_t end = at + 2 + ((p[at] << 8 | p[at + 1]) + 7) / 8;
  std::string hex;
  for (size_t i = end - 8; i < end; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", p[i]);
    hex += b;
  }
  return hex;
}

// What one case runs, and what it must be told.
struct Expect {
  std::vector<std::string> args;
  std::string pgppath;             // the material's folder when empty
  // A case that says nothing here must fail, as damagedRing relies on.
  bool ok = false;                 // exit status 0
  std::string last;                // the last line, when set
  std::vector<std::string> shown;  // somewhere in the output
  // Nowhere in the output: mostly wrong explanations that the fault could be mistaken for.
  std::vector<std::string> absent;
  // Called after the run, so it can also look at gpg1's log and at the files left behind.
  std::function<void(const std::string& output)> check;  // more, for this case
};

TEST_F(Pgp2Faults, EachFaultIsSaidForWhatItIs) {
  const std::string letterSig = ReadFile(material.Src("letter.txt.sig"));
  const std::string alicePub = ReadFile(material.keys + "/alice.pub");
  const std::string bobPub = ReadFile(material.keys + "/bob.pub");
  const std::string goodSig = "Good signature from user \"Old Alice <alice@old.example>\"";
  const std::string uncertified =
      "WARNING: the signing key is not certified as belonging to its user ID.";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // A keyring folder whose pubring.pgp holds ring; the line that must say where it is damaged.
  auto damagedRing = [&](const std::string& name, const std::string& ring, uint64_t at,
                         const std::string& why, std::vector<std::string> args) {
    // The ring replaces the copied public one while the secret ring stays, so decrypting cases
    // still have their secret keys. The offset counts from the start of the file.
    std::string dir = OldFolder(name);
    WriteFile(dir + "/pubring.pgp", ring);
    Expect e;
    e.args = std::move(args);
    e.pgppath = dir;
    e.last = "The key ring '" + dir + "/pubring.pgp' is damaged at byte " + std::to_string(at) +
             ": " + why + ".";
    return e;
  };
  // Prepared packets encrypted as they are, to Old Alice, whose secret key has no pass phrase.
  auto encrypt = [&](const std::string& inner, const std::string& name) {
    // --no-literal and -z 0 keep gpg1 from wrapping or compressing the input, so the prepared
    // packets are exactly what decryption yields. A failed ASSERT here leaves only this lambda;
    // the case itself goes on.
    RunResult r = material.Gpg1({"--pgp2", "--no-literal", "-z", "0", "--recipient", "Old Alice",
                                 "--output", home.File(name), "--encrypt", inner});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  // The text before the padding is 31 bytes with its last space, so the user id is exactly 102400
  // bytes, the number the message must give.
  const std::string longUid = "Long Larry <larry@old.example> " + std::string(102400 - 31, 'x');
  const std::string larryPub = NewKey(longUid).first;
  const std::string leftOut = "The key " + OldKeyId(larryPub) +
                              " was left out: its user ID is 102400 bytes long, longer than any "
                              "real one.";
  WriteFile(home.File("larry.pgp"), larryPub);
  // The overlong key stands between the other two, so a reader that stopped at it would miss Bob.
  WriteFile(home.File("three.pgp"), alicePub + larryPub + bobPub);
  WriteFile(home.File("memo.txt"), Pgp2Material::kLetter);
  WriteFile(home.File("letter.txt"), Pgp2Material::kLetter);
  for (const char* f : {"to-alice.pgp", "to-bob.pgp"})
    fs::copy_file(material.Src(f), home.File(f), fs::copy_options::overwrite_existing);
  home.Gpg({"--list-keys"});  // makes the home's keybox

  // Each case is a function so that its files are made just before its own run; they are shared by
  // name in one work folder, and memo.txt.sig is written anew by two cases.
  struct Case {
    const char* name;
    std::function<Expect()> make;
  } cases[] = {
      {"certificate of 20 signatures",
       [&] {
         // The signature was made for letter.txt, but memo.txt holds the same text, so the copies
         // are valid and it is their number that is refused.
         WriteFile(home.File("memo.txt.sig"), repeat(letterSig, 20));
         Expect e;
         e.args = {"memo.txt.sig"};
         e.last = "The message is damaged: it holds far more packets than a real message.";
         // The count must be checked before gpg1 is asked to verify, not learned from its answer.
         e.check = [&](const std::string&) {
           EXPECT_FALSE(Has(Gpg1Log(), "--verify")) << "gpg1 read it first:\n" << Gpg1Log();
         };
         return e;
       }},
      {"certificate of 3 signatures",
       [&] {
         WriteFile(home.File("memo.txt.sig"), repeat(letterSig, 3));
         Expect e;
         e.args = {"memo.txt.sig"};
         e.ok = true;
         e.check = [&](const std::string& out) {
           // Each of the three signatures must be reported, with its own warning, and not merged
           // into one.
           EXPECT_EQ(Count(out, goodSig), 3u) << out;
           EXPECT_EQ(Count(out, uncertified), 3u) << out;
         };
         return e;
       }},
      {"encrypted message of 200,000 signatures",
       [&] {
         // The signatures are inside the encryption, so their number can't be known until the
         // message has been decrypted.
         WriteFile(root + "/many.inner", CompressedRepeat("", letterSig, 200000));
         encrypt(root + "/many.inner", "many.pgp");
         Expect e;
         e.args = {"many.pgp"};
         e.last = "The message is damaged: it holds far more packets than a real message.";
         e.check = [&](const std::string&) {
           // gpg1 found the session key in a copy of the session key packets, and never read
           // the message itself.
           EXPECT_TRUE(Has(Gpg1Log(), "--show-session-key")) << Gpg1Log();
           EXPECT_FALSE(Has(Gpg1Log(), "many.pgp")) << Gpg1Log();
           EXPECT_FALSE(Exists(home.File("many")));
         };
         return e;
       }},
      {"encrypted message of 3 signatures",
       [&] {
         // The signatures come before the text they sign, and the whole is compressed, the same
         // shape as the refused message but with a small count.
         WriteFile(root + "/few.inner",
                   Compressed(repeat(letterSig, 3) + Literal("letter.txt", Pgp2Material::kLetter)));
         encrypt(root + "/few.inner", "few.pgp");
         Expect e;
         e.args = {"few.pgp"};
         e.ok = true;
         e.check = [&](const std::string& out) {
           EXPECT_EQ(Count(out, goodSig), 3u) << out;
           EXPECT_EQ(Count(out, uncertified), 3u) << out;
           EXPECT_EQ(ReadFile(home.File("few")), Pgp2Material::kLetter);
         };
         return e;
       }},
      {"disabled key",
       [&] {
         std::string dir = OldFolder("disabled");
         // The key is appended to the copied ring, so the ring itself is sound and holds usable
         // keys besides the disabled one.
         WriteFile(dir + "/pubring.pgp",
                   ReadFile(dir + "/pubring.pgp") +
                       NewKey("Dis Dan <dan@old.example>", {"--disabled"}).first);
         Expect e;
         e.args = {"-e", "letter.txt", "Dis Dan"};
         e.pgppath = dir;
         e.last = "The key for user ID \"Dis Dan\" can't be used: it is disabled.";
         e.check = [&](const std::string&) { EXPECT_FALSE(Exists(home.File("letter.txt.pgp"))); };
         return e;
       }},
      {"cut keyring, listing",
       [&] {
         // The ring is all of Alice's key and the first 40 bytes of Bob's. The damage is placed
         // where Bob's broken packet begins, not where the file ends: if Alice's key took 300
         // bytes, the file would have 340 and the message would say byte 300.
         return damagedRing("cut-list", (alicePub + bobPub).substr(0, alicePub.size() + 40),
                            alicePub.size(), "the file ends inside the packet that begins there",
                            {"-kv"});
       }},
      {"cut keyring, decrypting",
       [&] {
         Expect e = damagedRing(
             "cut-decrypt", (alicePub + bobPub).substr(0, alicePub.size() + 40), alicePub.size(),
             "the file ends inside the packet that begins there", {"to-alice.pgp"});
         // Alice's public key is whole and her secret key is there, so an answer about a secret
         // key would send the user after the wrong fault.
         e.absent = {"secret key"};
         return e;
       }},
      {"cut keyring, encrypting to a key past the cut",
       [&] {
         // Bob's key is what the cut destroyed; the user must hear of the damage rather than that
         // no such key exists.
         Expect e = damagedRing(
             "cut-encrypt", (alicePub + bobPub).substr(0, alicePub.size() + 40), alicePub.size(),
             "the file ends inside the packet that begins there", {"-e", "letter.txt", "Old Bob"});
         e.check = [&](const std::string&) { EXPECT_FALSE(Exists(home.File("letter.txt.pgp"))); };
         return e;
       }},
      {"bytes between keys",
       [&] {
         // The explicit length of 5 covers the byte 0x01 and the four letters. An OpenPGP packet
         // header has its top bit set, and 0x01 doesn't, so no packet can begin there.
         return damagedRing("junk", alicePub + std::string("\x01junk", 5) + bobPub, alicePub.size(),
                            "no packet begins there", {"-kv"});
       }},
      {"keybox",
       [&] {
         return damagedRing("keybox", ReadFile(home.home + "/pubring.kbx"), 0,
                            "no packet begins there", {"-kv"});
       }},
      {"armored keyring",
       [&] {
         // Armor is text, and its first character, a dash, lacks the top bit of a packet header,
         // so the fault is at byte 0.
         RunResult arm = RunCaptured({"gpg1", "--homedir", material.g1home, "--enarmor", "--output",
                                      root + "/ring.asc", material.old + "/pubring.pgp"},
                                     {});
         EXPECT_EQ(arm.exitCode, 0) << arm.output;
         return damagedRing("armored", ReadFile(root + "/ring.asc"), 0, "no packet begins there",
                            {"to-alice.pgp"});
       }},
      {"empty public keyring beside the secret key",
       [&] {
         std::string dir = OldFolder("empty-pub");
         // An empty file is no damage: the ring exists and simply lacks the key, so the message
         // names it. With the file gone, as in the next case, there is no ring to name.
         WriteFile(dir + "/pubring.pgp", "");
         Expect e;
         e.args = {"to-alice.pgp"};
         e.pgppath = dir;
         // KeyId asks the material's own rings, so it still finds Alice though this case's ring is
         // empty.
         e.last = "The secret key " + KeyId("Old Alice") +
                  " (\"Old Alice <alice@old.example>\") can't be used: its public key is not on "
                  "the key ring '" +
                  dir + "/pubring.pgp'.";
         e.absent = {"have the secret key"};
         e.check = [&](const std::string&) { EXPECT_FALSE(Exists(home.File("to-alice"))); };
         return e;
       }},
      {"no public keyring beside the secret key",
       [&] {
         std::string dir = OldFolder("no-pub");
         fs::remove(dir + "/pubring.pgp");
         Expect e;
         e.args = {"to-alice.pgp"};
         e.pgppath = dir;
         e.last = "The secret key " + KeyId("Old Alice") +
                  " (\"Old Alice <alice@old.example>\") can't be used: its public key is not on "
                  "any public key ring.";
         return e;
       }},
      {"secret key under another cipher",
       [&] {
         std::string dir = OldFolder("cipher");
         std::string bobSec = ReadFile(material.keys + "/bob.sec");
         // Only this byte changes, so the packet keeps its length and structure and still reads as
         // a whole key. The secret key packet must come first in the file, as CipherByteAt counts
         // from its start.
         bobSec[CipherByteAt(bobSec)] = 7;
         WriteFile(dir + "/secring.pgp", ReadFile(material.keys + "/alice.sec") + bobSec);
         Expect e;
         e.args = {"to-bob.pgp"};
         e.pgppath = dir;
         e.last = "The secret key " + KeyId("Old Bob") +
                  " (\"Old Bob <bob@old.example>\") is protected with cipher 7, which this tool "
                  "cannot use.";
         // The cipher must be noticed before a pass phrase is asked for, since no pass phrase
         // could help.
         e.absent = {"damaged", "pass phrase"};
         return e;
       }},
      {"secret key under another cipher, listing",
       [&] {
         std::string dir = OldFolder("cipher-list");
         std::string bobSec = ReadFile(material.keys + "/bob.sec");
         bobSec[CipherByteAt(bobSec)] = 7;
         // Bob's key comes first here, so the listing has to go on past it to show Alice. The key
         // left out isn't counted, hence one key examined, and the exit status still tells of the
         // failure.
         WriteFile(dir + "/secring.pgp", bobSec + ReadFile(material.keys + "/alice.sec"));
         Expect e;
         e.args = {"-kv", dir + "/secring.pgp"};
         e.last = "The key " + KeyId("Old Bob") +
                  " was left out: its secret key is protected with cipher 7, which this tool "
                  "cannot use.";
         e.shown = {Pgp2Material::kAlice, "1 key(s) examined."};
         return e;
       }},
      {"user id of 100 KB, listing",
       [&] {
         Expect e;
         e.args = {"-kv", "three.pgp"};
         e.last = leftOut;
         // The file holds three keys; the count covers the two that are shown.
         e.shown = {Pgp2Material::kAlice, Pgp2Material::kBob, "2 key(s) examined."};
         e.absent = {"Long Larry"};
         return e;
       }},
      {"user id of 100 KB, adding",
       [&] {
         Expect e;
         e.args = {"-ka", "larry.pgp"};
         e.last = leftOut;
         e.absent = {"new key(s)", "The operation failed"};
         return e;
       }},
      {"user id of 100 KB among others, adding",
       [&] {
         Expect e;
         e.args = {"-ka", "three.pgp"};
         e.last = leftOut;
         // The other two are on the PGP 2 keyring already: said so, and not added again.
         e.shown = {"\"Old Alice <alice@old.example>\", is already on the key ring",
                    "\"Old Bob <bob@old.example>\", is already on the key ring"};
         e.absent = {"new key(s)"};
         return e;
       }},
      {"secret keyring",
       [&] {
         Expect e;
         e.args = {"-kv", material.old + "/secring.pgp"};
         e.ok = true;
         e.shown = {"2 key(s) examined."};
         e.check = [&](const std::string& out) {
           RunResult pub =
               RunCaptured(PgpArgv({"-kv", material.old + "/pubring.pgp"}), home.Env(), home.work);
           ASSERT_EQ(pub.exitCode, 0) << pub.output;
           // The leading newline ties the match to the start of a line.
           EXPECT_EQ(Count(out, "\nsec 1024 "), 2u) << out;
           // Apart from the type column, a secret ring listed alone must show the same keys, in
           // the same order, as the public ring does.
           EXPECT_EQ(KeyLines(out), KeyLines(pub.output)) << out << "\n" << pub.output;
         };
         return e;
       }},
      {"secret keyring, one user id",
       [&] {
         Expect e;
         // The user id is given in lower case on purpose: the match must ignore case.
         e.args = {"-kv", "old bob", material.old + "/secring.pgp"};
         e.ok = true;
         e.last = "1 matching key(s) found.";
         e.shown = {Pgp2Material::kBob};
         e.absent = {Pgp2Material::kAlice};
         return e;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before make, so the log a case checks holds nothing from the case before it.
    std::remove(log.c_str());
    Expect e = c.make();
    auto env = home.Env();
    env["PGPPATH"] = e.pgppath.empty() ? material.old : e.pgppath;
    // The wrapper's folder goes first, so a gpg1 that pgp looks up on PATH is the logging one.
    env["PATH"] = bin + ":" + std::getenv("PATH");
    RunResult r = RunCaptured(PgpArgv(e.args), env, home.work);
    EXPECT_EQ(r.exitCode == 0, e.ok) << r.output;
    if (!e.last.empty()) {
      EXPECT_EQ(LastLine(r.output), e.last) << r.output;
    }
    for (const auto& s : e.shown) EXPECT_TRUE(Has(r.output, s)) << s << "\n" << r.output;
    for (const auto& s : e.absent) EXPECT_FALSE(Has(r.output, s)) << s << "\n" << r.output;
    if (e.check) e.check(r.output);
  }
}

// A single-key message (IDEA keyed by the pass phrase, no session key packet) holds the same
// bounds once its pass phrase is given; short of them it opens as it always did.
TEST_F(Pgp2Faults, SingleKeyMessageOfManySignaturesIsRefusedOnceItsPassPhraseIsGiven) {
  const std::string letterSig = ReadFile(material.Src("letter.txt.sig"));
  struct Case {
    const char* name;
    std::string inner;
    bool ok;
    size_t signatures;  // good signatures said
  } cases[] = {
      {"200,000 signatures", CompressedRepeat("", letterSig, 200000), false, 0},
      {"3 signatures",
       Compressed(letterSig + letterSig + letterSig + Literal("letter.txt", Pgp2Material::kLetter)),
       true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.c_str());
    WriteFile(root + "/single.inner", c.inner);
    RunResult enc = RunCaptured({PGP2_KEYGEN, "--single-key-packets", "sym pass",
                                 root + "/single.inner", home.File("single.pgp")},
                                {});
    ASSERT_EQ(enc.exitCode, 0) << enc.output;
    RunResult dump = RunCaptured({"pgpdump", home.File("single.pgp")}, {});
    // Position 0 means the encrypted data is the first packet in the file, with no session key
    // packet ahead of it; otherwise this test would exercise another path.
    ASSERT_EQ(dump.output.find("Old: Symmetrically Encrypted Data Packet(tag 9)"), 0u)
        << dump.output;
    auto env = home.Env();
    env["PGPPATH"] = material.old;
    env["PATH"] = bin + ":" + std::getenv("PATH");
    // A terminal session, because the pass phrase is typed at a prompt.
    PtySession s(PgpArgv({"single.pgp", "-o", "single.out"}), home.work, env);
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("sym pass");
    int status = s.Wait();
    EXPECT_EQ(status == 0, c.ok) << s.Output();
    // For the refused message the count must be 0: no signature may be called good before the
    // refusal.
    EXPECT_EQ(Count(s.Output(), "Good signature from user \"Old Alice"), c.signatures)
        << s.Output();
    if (c.ok) {
      EXPECT_EQ(ReadFile(home.File("single.out")), Pgp2Material::kLetter);
    } else {
      EXPECT_EQ(LastLine(s.Output()),
                "The message is damaged: it holds far more packets than a real message.");
      // gpg1 must not have been given the message file by name, as in the public key case.
      EXPECT_FALSE(Has(Gpg1Log(), "single.pgp")) << Gpg1Log();
      EXPECT_FALSE(Exists(home.File("single.out")));
    }
    // The output name is the same in both rounds, so a file left over would spoil the next round's
    // check.
    std::remove(home.File("single.out").c_str());
  }
}

}  // namespace
}  // namespace pgptest
