// The trust database read as gpg reads it: validities, owner trust, the disabled mark, whether
// its figures stand, and which configuration options leave a signature check as it is.
#include "pgp/format/trust_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pgp {
namespace {

// A database built record by record, in gpg's layout (40 bytes a record, the type first).
class Db {
 public:
  // The version record: marginals, completes, depth, model, least level; next check due.
  explicit Db(uint32_t nextCheck = 0, unsigned char model = 1) : bytes_(40, '\0') {
    const unsigned char v[] = {1, 'g', 'p', 'g', 3, 3, 1, 5, model, 2};
    bytes_.replace(0, sizeof v, reinterpret_cast<const char*>(v), sizeof v);
    Put(16, nextCheck);
  }
  // A trust record for fingerprint (20 bytes given as 40 hex digits), its valid records after
  // it, each naming the next (the last one: next, 0 unless a loop is wanted). Returns its
  // record number.
  uint32_t Key(const std::string& fpr, unsigned char ownerTrust,
               const std::vector<unsigned char>& validities, uint32_t lastNext = 0) {
    const auto self = static_cast<uint32_t>(bytes_.size() / 40);
    std::string rec(40, '\0');
    rec[0] = 12;
    for (size_t i = 0; i < 20; ++i)
      rec[2 + i] = static_cast<char>(std::strtoul(fpr.substr(2 * i, 2).c_str(), nullptr, 16));
    rec[22] = static_cast<char>(ownerTrust);
    bytes_ += rec;
    Put(self * 40 + 26, validities.empty() ? 0 : self + 1);
    for (size_t i = 0; i < validities.size(); ++i) {
      std::string v(40, '\0');
      v[0] = 13;
      v[22] = static_cast<char>(validities[i]);
      bytes_ += v;
      const uint32_t next =
          i + 1 < validities.size() ? self + 2 + static_cast<uint32_t>(i) : lastNext;
      Put((self + 1 + static_cast<uint32_t>(i)) * 40 + 23, next);
    }
    return self;
  }
  // Written to a file of its own, read back.
  std::optional<TrustDatabase> Read() const {
    char name[] = "/tmp/trustdb-test.XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    close(fd);
    auto db = TrustDatabase::Read(name);
    unlink(name);
    return db;
  }
  std::string bytes_;

 private:
  void Put(size_t at, uint32_t n) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(n >> (24 - 8 * i));
  }
};

const std::string kA(40, 'A'), kB = std::string(38, '0') + "B1", kC(40, 'C');

TEST(TrustDatabase, ValidityIsTheBestOfTheUserIdsUnlessTrustedNever) {
  Db d;
  d.Key(kA, 0, {2, 5, 4});   // three user ids: undefined, fully, marginal
  d.Key(kB, 3 | 0x80, {6});  // trusted never, and disabled
  const uint32_t recordC = d.Key(kC, 6, {4});
  // C's one valid record names itself: a damaged chain, read once.
  d.bytes_[(recordC + 1) * 40 + 26] = static_cast<char>(recordC + 1);
  auto db = d.Read();
  ASSERT_TRUE(db);
  const struct {
    std::string fpr;
    KeyValidity validity;
    bool disabled;
  } cases[] = {
      {kA, KeyValidity::Fully, false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", KeyValidity::Fully, false},
      {kB, KeyValidity::Never, true},
      {kC, KeyValidity::Marginal, false},
      {std::string(40, 'D'), KeyValidity::Unknown, false},
      {"AAAA", KeyValidity::Unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fpr);
    EXPECT_EQ(db->Validity(c.fpr), c.validity);
    EXPECT_EQ(db->Disabled(c.fpr), c.disabled);
  }
}

TEST(TrustDatabase, FiguresStandOnlyUnderTheUsualModelWithNoCheckDue) {
  const struct {
    uint32_t nextCheck;
    unsigned char model;
    bool usual, current;
  } cases[] = {
      {0, 1, true, true},     // nothing scheduled
      {2000, 1, true, true},  // a check later than now
      {1, 1, true, false},    // gpg marks a change with a check due long ago
      {999, 1, true, false},  // due at now
      {0, 0, false, false},   // the classic model
      {0, 6, false, false},   // trust on first use
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nextCheck) + " model " + std::to_string(c.model));
    auto db = Db(c.nextCheck, c.model).Read();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->UsualModel(), c.usual);
    EXPECT_EQ(db->Current(999), c.current);
  }
}

TEST(TrustDatabase, OnlyADatabaseIsRead) {
  Db whole;
  std::string cut = whole.bytes_.substr(0, 39), other = whole.bytes_;
  other[1] = 'x';
  for (const std::string& bytes : {cut, other, std::string()}) {
    Db d;
    d.bytes_ = bytes;
    EXPECT_FALSE(d.Read());
  }
  EXPECT_FALSE(TrustDatabase::Read("/nonexistent/trustdb.gpg"));
}

TEST(TrustDatabase, OptionsThatKeepValidity) {
  const struct {
    const char* conf;
    bool keeps;
  } cases[] = {
      {"", true},
      {"auto-key-locate local\nno-auto-key-retrieve\n", true},
      {"# trust-model always\n\n  keyserver hkps://keys.example.org\n", true},
      {"keyid-format long\r\nwith-fingerprint\n", true},
      {"trust-model pgp\n", false},
      {"always-trust\n", false},
      {"auto-key-retrieve\n", false},
      {"marginals-needed 2\n", false},
      {"keyring other.kbx\n", false},
      {"allow-weak-digest-algos\n", false},
      {"trusted-key 0x1234567812345678\n", false},
  };
  char dir[] = "/tmp/trustdb-conf.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string conf = std::string(dir) + "/gpg.conf";
  EXPECT_TRUE(EngineOptionsKeepValidity(dir));  // no file at all
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(c.conf, f);
    std::fclose(f);
    EXPECT_EQ(EngineOptionsKeepValidity(dir), c.keeps);
  }
  // A file of gpg's own version is read in place of gpg.conf.
  unlink(conf.c_str());
  ASSERT_TRUE(EngineOptionsKeepValidity(dir));
  const std::string versioned = std::string(dir) + "/gpg.conf-2.2";
  FILE* f = std::fopen(versioned.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_FALSE(EngineOptionsKeepValidity(dir));
  unlink(versioned.c_str());
  unlink(conf.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace pgp
