// Every switch our pgp takes, one row each: its letters, the command, what it takes and its
// lines in the help. The parser and the help read this table, and the dispatch has one run
// function for each of its commands, so a new -k switch is one row here and one there.
#pragma once

namespace pgp {

enum class Op {
  Usage,
  Encrypt,        // -e
  Sign,           // -s
  SignEncrypt,    // -es
  Conventional,   // -c
  DetachSign,     // -sb
  Decrypt,        // no switch
  ShowOnly,       // -m
  Split,          // -b
  KeyGenerate,    // -kg
  KeyAdd,         // -ka
  KeyRemove,      // -kr
  KeyExtract,     // -kx
  KeyView,        // -kv, -kvv, -kvc
  KeySign,        // -ks
  KeyRemoveSigs,  // -krs
  KeyEdit,        // -ke
  KeyDisable,     // -kd
};

// What a command takes in the places after its switch group (and its file, when it takes one).
enum class Places {
  Nothing,     // the signing, decrypting and splitting commands and -kg
  Recipients,  // "user ID" ...: whom to encrypt for
  Keyring,     // [keyring]: where keys are added
  KeyInRing,   // "user ID" [keyring]
  ViewedKeys,  // ["user ID"] [keyring]: a lone keyring is told from a user id
  KeyToFile,   // "user ID" [key file [keyring]]: the key file is always the second place
};

// What a switch takes besides its places.
enum Takes : unsigned {
  kNothingElse = 0,
  kFile = 1u << 0,    // a file, right after the switch group
  kSigner = 1u << 1,  // -u "user ID": after the file, or after a key command's user id
  kOutput = 1u << 2,  // -o output: after the file
};

// What the letters of a -k switch say besides its command.
enum Means : unsigned {
  kPlain = 0,
  kArmor = 1u << 0,         // a: armored text output
  kAllSigs = 1u << 1,       // -kvv: with the certifying signatures
  kFingerprints = 1u << 2,  // -kvc
};

struct Switch {
  // The switch group without its '-'; "" for a line without one. Only the -k switches are
  // looked up by their letters: -e, -s, -c and -b combine with w, m and a, and the parser reads
  // a combination as the row of its command.
  const char* letters;
  Op op;
  unsigned takes;  // Takes
  Places places;
  // Its lines in the help, after "  "; nullptr where the row before shows it too.
  const char* usage;
  unsigned means = kPlain;  // Means

  constexpr bool IsKeySwitch() const { return letters[0] == 'k'; }
};

// In the order of the help.
inline constexpr Switch kSwitches[] = {
    {"e", Op::Encrypt, kFile | kOutput, Places::Recipients,
     "pgp -e[w][m][a] file \"user ID\" ...  encrypt for recipients (w wipe original,\n"
     "                                     m for their eyes only, a armored text)"},
    {"s", Op::Sign, kFile | kSigner | kOutput, Places::Nothing,
     "pgp -s[a] file [-u \"user ID\"]        sign"},
    {"es", Op::SignEncrypt, kFile | kSigner | kOutput, Places::Recipients,
     "pgp -es[a] file [-u \"user ID\"]       sign and encrypt"},
    {"c", Op::Conventional, kFile | kOutput, Places::Nothing,
     "pgp -c[a] file                      single-key encryption with a pass phrase"},
    {"sb", Op::DetachSign, kFile | kSigner | kOutput, Places::Nothing,
     "pgp -sb[a] file [-u \"user ID\"]       detached signature certificate"},
    {"", Op::Decrypt, kFile | kOutput, Places::Nothing,
     "pgp file [-o output]                decrypt and check signatures"},
    {"m", Op::ShowOnly, kFile, Places::Nothing,
     "pgp -m file                         decrypt to the screen only"},
    {"b", Op::Split, kFile | kOutput, Places::Nothing,
     "pgp -b file                         detach the signature certificate"},
    {"kg", Op::KeyGenerate, kNothingElse, Places::Nothing,
     "pgp -kg                             generate a key pair"},
    {"ka", Op::KeyAdd, kFile, Places::Keyring, "pgp -ka keyfile [keyring]           add keys"},
    {"kr", Op::KeyRemove, kNothingElse, Places::KeyInRing,
     "pgp -kr \"user ID\" [keyring]         remove a key"},
    {"kx", Op::KeyExtract, kNothingElse, Places::KeyToFile,
     "pgp -kx[a] \"user ID\" keyfile [keyring]  copy a key into a file"},
    {"kxa", Op::KeyExtract, kNothingElse, Places::KeyToFile, nullptr, kArmor},
    {"kv", Op::KeyView, kNothingElse, Places::ViewedKeys,
     "pgp -kv[v] [\"user ID\"] [keyring]    view keys [with signatures]"},
    {"kvv", Op::KeyView, kNothingElse, Places::ViewedKeys, nullptr, kAllSigs},
    {"kvc", Op::KeyView, kNothingElse, Places::ViewedKeys,
     "pgp -kvc [\"user ID\"] [keyring]      view fingerprints", kFingerprints},
    {"ks", Op::KeySign, kSigner, Places::KeyInRing,
     "pgp -ks \"user ID\" [-u \"your ID\"] [keyring]  certify a key"},
    {"krs", Op::KeyRemoveSigs, kNothingElse, Places::KeyInRing,
     "pgp -krs \"user ID\" [keyring]        remove signatures from a user ID"},
    {"ke", Op::KeyEdit, kNothingElse, Places::KeyInRing,
     "pgp -ke \"user ID\" [keyring]         edit user ID, pass phrase or trust"},
    {"kd", Op::KeyDisable, kNothingElse, Places::KeyInRing,
     "pgp -kd \"user ID\" [keyring]         key compromise certificate, disable/enable"},
};

}  // namespace pgp
