// Test-only: writes an old-style RSA key pair (version 3 key packets, an MD5
// self-signature, a secret key either in the clear or under IDEA keyed by the
// MD5 of a pass phrase) from RSA numbers libgcrypt makes. Usage:
//   pgp2_keygen [--revoked] [--expired] [--disabled] USERID PUBLIC-FILE SECRET-FILE [PASS-PHRASE]
// --revoked puts a key compromise certificate after the key, --expired makes a key that was
// valid for two days ten days ago, --disabled writes the public key as the old tool kept it on
// its keyring, with trust packets, the key's one marked disabled. And
//   pgp2_keygen --single-key PASS-PHRASE IN OUT
// writes IN as a single-key message of the old tool: IDEA keyed by the MD5 of the pass phrase,
// no session key packet, a compressed literal packet inside. With --single-key-packets in place
// of --single-key, IN is taken for the packets themselves and encrypted as it is.
// The RSA numbers are fresh on every run; nothing it writes is kept.
#include <gcrypt.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::string;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "pgp2_keygen: %s\n", why.c_str());
  std::exit(1);
}

void Check(gcry_error_t e, const char* what) {
  if (e) Die(std::string(what) + ": " + gcry_strerror(e));
}

Bytes Be(unsigned long v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return b;
}

// Old-format packet header, the only one the old tool wrote.
Bytes Packet(int tag, const Bytes& body) {
  size_t n = body.size();
  if (n < 256) return Bytes(1, static_cast<char>(0x80 | (tag << 2) | 0)) + Be(n, 1) + body;
  if (n < 65536) return Bytes(1, static_cast<char>(0x80 | (tag << 2) | 1)) + Be(n, 2) + body;
  return Bytes(1, static_cast<char>(0x80 | (tag << 2) | 2)) + Be(n, 4) + body;
}

// Unsigned big-endian bytes of a number, without leading zeros.
Bytes Raw(gcry_mpi_t m) {
  unsigned char* buf = nullptr;
  size_t n = 0;
  Check(gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, m), "mpi print");
  Bytes b(reinterpret_cast<char*>(buf), n);
  gcry_free(buf);
  size_t z = 0;
  while (z < b.size() && b[z] == 0) ++z;
  return b.substr(z);
}

// A multiprecision integer as RFC 1991 writes it: bit count, then the bytes.
Bytes Mpi(const Bytes& raw) {
  unsigned bits = 0;
  if (!raw.empty()) {
    unsigned char top = static_cast<unsigned char>(raw[0]);
    int hi = 0;
    while (top >> hi) ++hi;
    bits = static_cast<unsigned>((raw.size() - 1) * 8 + hi);
  }
  return Be(bits, 2) + raw;
}

gcry_mpi_t Number(gcry_sexp_t key, const char* name) {
  gcry_sexp_t t = gcry_sexp_find_token(key, name, 0);
  if (!t) Die(std::string("no ") + name + " in the key");
  gcry_mpi_t m = gcry_sexp_nth_mpi(t, 1, GCRYMPI_FMT_USG);
  gcry_sexp_release(t);
  if (!m) Die(std::string("bad ") + name);
  return m;
}

Bytes Md5(const Bytes& data) {
  unsigned char d[16];
  gcry_md_hash_buffer(GCRY_MD_MD5, d, data.data(), data.size());
  return Bytes(reinterpret_cast<char*>(d), 16);
}

void Write(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  if (!f) Die("can't write " + path);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) Die("can't read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The old tool's single-key message: compressed literal data under IDEA in CFB mode, the
// ten-byte random prefix (its last two bytes repeated) and then a resynchronisation.
int SingleKey(const std::string& pass, const std::string& in, const std::string& out,
              bool packetsGiven) {
  const Bytes data = ReadAll(in);
  Bytes lit = Bytes(1, 'b') + Bytes(1, 0) + Be(0, 4) + data;
  Bytes packets = Packet(11, lit);
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -13, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
  Bytes packed(packets.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packets.data());
  z.avail_in = static_cast<uInt>(packets.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Die("deflate");
  packed.resize(packed.size() - z.avail_out);
  deflateEnd(&z);
  Bytes plain = packetsGiven ? data : Bytes("\xa3\x01", 2) + packed;
  Bytes prefix(8, 0);
  gcry_randomize(prefix.data(), prefix.size(), GCRY_STRONG_RANDOM);
  prefix += prefix.substr(6, 2);
  const Bytes key = Md5(pass);
  gcry_cipher_hd_t h = nullptr;
  Check(gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_ENABLE_SYNC),
        "IDEA");
  Check(gcry_cipher_setkey(h, key.data(), key.size()), "IDEA key");
  Check(gcry_cipher_setiv(h, Bytes(8, 0).data(), 8), "IDEA IV");
  Check(gcry_cipher_encrypt(h, prefix.data(), prefix.size(), nullptr, 0), "IDEA encrypt");
  Check(gcry_cipher_sync(h), "IDEA sync");
  Check(gcry_cipher_encrypt(h, plain.data(), plain.size(), nullptr, 0), "IDEA encrypt");
  gcry_cipher_close(h);
  Write(out, Packet(9, prefix + plain));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gcry_check_version(GCRYPT_VERSION)) Die("libgcrypt version mismatch");
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  if (argc == 5 && std::string(argv[1]) == "--single-key")
    return SingleKey(argv[2], argv[3], argv[4], false);
  if (argc == 5 && std::string(argv[1]) == "--single-key-packets")
    return SingleKey(argv[2], argv[3], argv[4], true);
  bool revoked = false, expired = false, disabled = false;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    std::string flag = argv[first];
    if (flag == "--revoked")
      revoked = true;
    else if (flag == "--expired")
      expired = true;
    else if (flag == "--disabled")
      disabled = true;
    else
      Die("unknown option " + flag);
  }
  argc -= first - 1;
  argv += first - 1;
  if (argc != 4 && argc != 5)
    Die("usage: pgp2_keygen [--revoked] [--expired] [--disabled] USERID PUBLIC-FILE SECRET-FILE "
        "[PASS-PHRASE]");
  const std::string uid = argv[1];

  gcry_sexp_t parms = nullptr, pair = nullptr;
  Check(gcry_sexp_build(&parms, nullptr, "(genkey (rsa (nbits 4:1024)))"), "genkey parms");
  Check(gcry_pk_genkey(&pair, parms), "genkey");
  gcry_sexp_t priv = gcry_sexp_find_token(pair, "private-key", 0);
  if (!priv) Die("no private key");
  gcry_mpi_t n = Number(priv, "n"), e = Number(priv, "e"), d = Number(priv, "d"),
             p = Number(priv, "p"), q = Number(priv, "q"), u = Number(priv, "u");
  // OpenPGP wants p < q and u = p^-1 mod q.
  if (gcry_mpi_cmp(p, q) > 0) {
    gcry_mpi_swap(p, q);
    gcry_mpi_invm(u, p, q);
  }

  const unsigned long now =
      static_cast<unsigned long>(std::time(nullptr)) - (expired ? 10 * 86400 : 0);
  const Bytes nRaw = Raw(n), eRaw = Raw(e);
  // Version 3, creation time, validity in days (0: for ever), RSA, n, e.
  const Bytes pubBody =
      Bytes(1, 3) + Be(now, 4) + Be(expired ? 2 : 0, 2) + Bytes(1, 1) + Mpi(nRaw) + Mpi(eRaw);
  const Bytes keyId = nRaw.substr(nRaw.size() - 8);

  // Version 3 self-signature, class 0x10, MD5 over key, user id and the five extra bytes.
  const Bytes extra = Bytes(1, 0x10) + Be(now, 4);
  const Bytes digest =
      Md5(Bytes(1, static_cast<char>(0x99)) + Be(pubBody.size(), 2) + pubBody + uid + extra);
  gcry_sexp_t data = nullptr, sig = nullptr;
  Check(gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (hash md5 %b))", 16, digest.data()),
        "sign data");
  Check(gcry_pk_sign(&sig, data, priv), "sign");
  gcry_mpi_t s = Number(sig, "s");
  const Bytes sigBody = Bytes(1, 3) + Bytes(1, 5) + extra + keyId + Bytes(1, 1) + Bytes(1, 1) +
                        digest.substr(0, 2) + Mpi(Raw(s));

  // A key compromise certificate: class 0x20 over the key alone.
  Bytes revocation;
  if (revoked) {
    const Bytes rextra = Bytes(1, 0x20) + Be(now, 4);
    const Bytes rdigest =
        Md5(Bytes(1, static_cast<char>(0x99)) + Be(pubBody.size(), 2) + pubBody + rextra);
    gcry_sexp_t rdata = nullptr, rsig = nullptr;
    Check(
        gcry_sexp_build(&rdata, nullptr, "(data (flags pkcs1) (hash md5 %b))", 16, rdigest.data()),
        "sign data");
    Check(gcry_pk_sign(&rsig, rdata, priv), "sign");
    gcry_mpi_t rs = Number(rsig, "s");
    revocation = Packet(2, Bytes(1, 3) + Bytes(1, 5) + rextra + keyId + Bytes(1, 1) + Bytes(1, 1) +
                               rdigest.substr(0, 2) + Mpi(Raw(rs)));
    gcry_mpi_release(rs);
    gcry_sexp_release(rsig);
    gcry_sexp_release(rdata);
  }
  // The old tool's keyring kept a trust packet after each packet; 0x20 on the key's: disabled.
  auto trust = [&](int value) {
    return disabled ? Packet(12, Bytes(1, static_cast<char>(value))) : Bytes();
  };
  Write(argv[2], Packet(6, pubBody) + trust(0x20) + revocation + Packet(13, uid) + trust(0x03) +
                     Packet(2, sigBody) + trust(0x07));

  // The secret numbers; their two-byte bit counts stay in the clear and the
  // checksum covers them as written before encryption.
  const Bytes parts[4] = {Raw(d), Raw(p), Raw(q), Raw(u)};
  unsigned sum = 0;
  for (const auto& part : parts)
    for (unsigned char c : Mpi(part)) sum += c;
  Bytes secret;
  if (argc == 5) {
    const Bytes key = Md5(argv[4]);
    Bytes iv(8, 0);
    gcry_randomize(iv.data(), iv.size(), GCRY_STRONG_RANDOM);
    gcry_cipher_hd_t h = nullptr;
    Check(gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, GCRY_CIPHER_ENABLE_SYNC),
          "IDEA");
    Check(gcry_cipher_setkey(h, key.data(), key.size()), "IDEA key");
    Check(gcry_cipher_setiv(h, iv.data(), iv.size()), "IDEA IV");
    secret = Bytes(1, 1) + iv;  // 1: IDEA, the key the MD5 of the pass phrase
    for (const auto& part : parts) {
      // Each number starts a fresh CFB block.
      Check(gcry_cipher_sync(h), "IDEA sync");
      Bytes enc = part;
      Check(gcry_cipher_encrypt(h, enc.data(), enc.size(), nullptr, 0), "IDEA encrypt");
      secret += Mpi(part).substr(0, 2) + enc;
    }
    gcry_cipher_close(h);
  } else {
    secret = Bytes(1, 0);
    for (const auto& part : parts) secret += Mpi(part);
  }
  secret += Be(sum & 0xffff, 2);
  Write(argv[3], Packet(5, pubBody + secret) + Packet(13, uid));

  for (gcry_mpi_t m : {n, e, d, p, q, u, s}) gcry_mpi_release(m);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  gcry_sexp_release(priv);
  gcry_sexp_release(pair);
  gcry_sexp_release(parms);
  return 0;
}
