/*
 * Builds, in one constructor run, a folder of old-format keys and messages for tests to read. A
 * generator program writes key pairs for three people, gpg1 imports two of them into the old
 * keyrings, and later gpg1 runs encrypt and sign one short letter. The order matters: the keyrings
 * must be filled before anything is encrypted or signed, and the detached signature must exist
 * before the signed message is put together from it. A failed command throws with its captured
 * output, so a test never goes on with half the material.
 */
#include "pgp/pgp2_material.h"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/deflate.h"

namespace pgptest {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The exception carries the command's own output, since that is where gpg1 says why it refused.
void Must(const RunResult& r, const std::string& what) {
  if (r.exitCode != 0) throw std::runtime_error(what + " failed: " + r.output);
}

// The old tool compressed with a 13-bit window and wrote the compressed
// packet with an indeterminate length.
std::string Compressed(const std::string& packets) {
  // 0xa3 is an old-format header for tag 8 with length type 3, which means the data runs to the
  // end of the file, so nothing may be appended after this packet. 0x01 names raw deflate, and the
  // negative window size asks zlib for a stream without its own header.
  return std::string("\xa3\x01", 2) + cd::test::Deflated(packets, -13);
}

// A binary literal data packet, old format.
std::string Literal(const std::string& name, const std::string& data) {
  // The name's length goes into one byte, so a name may have at most 255 characters. Four zero
  // bytes stand for the date. For "letter.txt" that makes 1 + 1 + 10 + 4 = 16 bytes before the
  // text.
  std::string body =
      "b" + std::string(1, static_cast<char>(name.size())) + name + std::string(4, '\0') + data;
  if (body.size() > 65535) throw std::runtime_error("letter too long");
  // The header byte comes to 0xad: tag 11 with a two-byte length, high byte first. That length
  // field is why a body over 65535 bytes is refused above.
  return std::string(1, static_cast<char>(0x80 | (11 << 2) | 1)) +
         static_cast<char>(body.size() >> 8) + static_cast<char>(body.size() & 0xff) + body;
}

}  // namespace

Pgp2Material::Pgp2Material(const std::string& root)
    : old(root + "/old"), src(root + "/src"), keys(root + "/keys"), g1home(root + "/g1") {
  // The folders come first because the generator and gpg1 write into them. They are open to the
  // owner only, as gpg warns about a home folder that others can get into.
  for (const auto& d : {old, src, keys, g1home}) mkdir(d.c_str(), 0700);
  struct Person {
    std::string name, uid, pass;
  } people[] = {{"alice", kAlice, ""},
                {"bob", kBob, kBobPass},
                {"carol", "Old Carol <carol@old.example>", ""}};
  for (const auto& p : people) {
    std::vector<std::string> argv = {PGP2_KEYGEN, p.uid, keys + "/" + p.name + ".pub",
                                     keys + "/" + p.name + ".sec"};
    // Only Bob's run gets the extra argument; the keys of the other two are left without a pass
    // phrase.
    if (!p.pass.empty()) argv.push_back(p.pass);
    Must(RunCaptured(argv, {}), "key generation for " + p.name);
  }
  // Carol stays off the keyrings: a message to her is one we can't read.
  Must(Gpg1({"--import", keys + "/alice.pub", keys + "/bob.pub"}), "public key import");
  // The old secret keyring carried no self-signatures, which gpg1 grumbles
  // about (and exits 2) while importing the keys all the same.
  RunResult sec = Gpg1({"--import", keys + "/alice.sec", keys + "/bob.sec"});
  // The count in the output decides here, not the exit code: anything but two imported secret keys
  // stops the setup.
  if (sec.output.find("secret keys imported: 2") == std::string::npos)
    throw std::runtime_error("secret key import failed: " + sec.output);

  Put(Src("letter.txt"), kLetter);
  const std::string carolRing = keys + "/carol-ring.pgp";
  struct Enc {
    std::vector<std::string> args;
    std::string out;
  } encs[] = {
      {{"--recipient", "Old Alice"}, "to-alice.pgp"},
      {{"--armor", "--recipient", "Old Alice"}, "to-alice.asc"},
      {{"--recipient", "Old Bob"}, "to-bob.pgp"},
  };
  for (const auto& e : encs) {
    // gpg wants its options before the command, so each case's own arguments go between the output
    // name and --encrypt.
    std::vector<std::string> args = {"--pgp2", "--output", Src(e.out)};
    args.insert(args.end(), e.args.begin(), e.args.end());
    args.insert(args.end(), {"--encrypt", Src("letter.txt")});
    Must(Gpg1(args), "encrypting " + e.out);
  }
  Must(Gpg1({"--pgp2", "--local-user", "Old Alice", "--output", Src("letter.txt.sig"),
             "--detach-sign", Src("letter.txt")}),
       "detached signature");
  Must(Gpg1({"--pgp2", "--armor", "--local-user", "Old Alice", "--output", Src("memo.txt.asc"),
             "--detach-sign", Src("letter.txt")}),
       "armored detached signature");
  // The armored signature was made over letter.txt but is named for memo.txt. It still fits,
  // because a detached signature covers the contents and not the file name; both files must keep
  // the same text.
  Put(Src("memo.txt"), kLetter);
  Must(Gpg1({"--pgp2", "--local-user", "Old Alice", "--output", Src("clear.asc"), "--clearsign",
             Src("letter.txt")}),
       "clear signature");
  // gpg1 puts an inline old-style signature after the text, where it can't
  // read it back itself; the old tool put it first, so the signed message is
  // framed that way around gpg1's own version 3 MD5 signature.
  Put(Src("signed.pgp"), Compressed(Slurp(Src("letter.txt.sig")) + Literal("letter.txt", kLetter)));
  for (const char* to : {"Old Bob", "Old Alice"}) {
    std::string out = std::string("signed-to-") + (to[4] == 'B' ? "bob" : "alice") + ".pgp";
    // signed.pgp already is a complete message, so --no-literal makes gpg1 encrypt its packets as
    // they stand instead of wrapping them as file data.
    Must(Gpg1({"--pgp2", "--no-literal", "--recipient", to, "--output", Src(out), "--encrypt",
               Src("signed.pgp")}),
         "encrypting " + out);
  }
  // These last two runs spell out their arguments because Gpg1() would add the old public keyring,
  // and Carol's key must not land there.
  Must(RunCaptured(
           {"gpg1", "--homedir", g1home, "--batch", "--no-options", "--allow-weak-digest-algos",
            "--no-default-keyring", "--keyring", carolRing, "--import", keys + "/carol.pub"},
           {}),
       "carol's keyring");
  Must(
      RunCaptured({"gpg1", "--homedir", g1home, "--batch", "--no-options", "--trust-model",
                   "always", "--no-default-keyring", "--keyring", carolRing, "--pgp2", "--output",
                   Src("to-carol.pgp"), "--recipient", "Old Carol", "--encrypt", Src("letter.txt")},
                  {}),
      "encrypting to carol");
}

// Naming both keyrings and turning off the default ones keeps gpg1 to the files in the old folder.
// The caller's arguments come last, so they can hold further options followed by the command.
RunResult Pgp2Material::Gpg1(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"gpg1",
                                   "--homedir",
                                   g1home,
                                   "--batch",
                                   "--no-options",
                                   "--allow-weak-digest-algos",
                                   "--trust-model",
                                   "always",
                                   "--no-default-keyring",
                                   "--keyring",
                                   old + "/pubring.pgp",
                                   "--secret-keyring",
                                   old + "/secring.pgp"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCaptured(argv, {});
}

}  // namespace pgptest
