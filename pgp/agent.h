// Pass phrases typed for a secret key are not left in the agent's cache: every key this run
// unlocks is noted, and its cached pass phrase is cleared when the run ends, by a signal too.
// The agent itself keeps running.
#pragma once

#include <string>
#include <vector>

namespace pgp {

// Called before a pass phrase for the key with this key ID (of the key or one of its subkeys)
// goes to the agent.
void NoteUnlocking(const std::string& keyId);

// The keygrips noted so far.
std::vector<std::string> UnlockedKeygrips();

// Clears the cached pass phrase of every noted key; called once the command is done.
void ForgetUnlockedKeys();

// The same from a signal handler, using only async-signal-safe calls.
void ForgetUnlockedKeysFromSignal();

// The keygrips in a colon listing made with --with-keygrip, in order.
std::vector<std::string> KeygripsOf(const std::string& colonListing);

}  // namespace pgp
