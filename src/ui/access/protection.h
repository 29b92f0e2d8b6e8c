#pragma once
// The rule of every protected place: with a password set and the place's group
// switched on, the password prompt is shown modally and the action goes ahead
// only when the prompt was confirmed with "&Ok" and its text is the password
// (exact, case-sensitive; the stored form is a hash). Without a password, or
// with the group off, the action goes ahead at once. A wrong password is
// answered with a message box (kWrongPassword) and the action does not
// happen; "&Cancel" refuses without a word.
//
// Threads: main thread only.

namespace kord {

// The message of a wrong password.
extern const char* const kWrongPassword;

// Asks for the password unconditionally (the prompt of passform(), or one made
// for this question). True when granted.
bool askPassword();

// The protected place's decision: `groupOn` is the place's switch
// (cfg.protectsettings, cfg.protectbrowser, cfg.protectexit, or true for the
// password settings themselves).
bool passwordGranted(bool groupOn);

// True when a password is set at all.
bool passwordSet();

}  // namespace kord
