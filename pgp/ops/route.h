// What the route table (routes.h) decides for a message: which engine opens it, through which
// pipeline, after which question. Kept apart from the table so that the pipelines can be handed
// a route without reaching the table's own sources.
#pragma once

namespace pgp {

enum class Engine {
  Gpg,   // gpg 2 on GnuPG's keys
  Gpg1,  // gpg1 on the PGP 2 keyrings
};

enum class Pipeline {
  Usual,           // the engine reads the message as it stands
  SignatureFirst,  // our reader takes the signatures ahead of the text apart, each checked alone
  NoIntegrity,     // encrypted data without an integrity check
};

enum class Question {
  None,
  DecryptAnyway,  // "Decrypt it anyway?", unless a good signature vouches for the text
  SignedFile,     // the name of the signed file, when the one beside the signature is missing
};

struct Route {
  Engine engine = Engine::Gpg;
  Pipeline pipeline = Pipeline::Usual;
  Question question = Question::None;
  // The case of the table that chose it, in words.
  const char* why = "";
};

}  // namespace pgp
