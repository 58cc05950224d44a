// The signalling form of a call: one short XML element that tells a client
// application what became of a call ("msg", "proc", "gone", "option",
// "login", "logout"), its data in attributes, its text cut to a length.
// `CPageCall::GetMessageText` hands it out (through the engine) when the
// call's signalling length is above 0; the network providers of the app
// clients send it.
#pragma once

#include <cstddef>
#include <string>

class CPageCall;

// Signalling kinds; 0 asks GetSignallingKind.
enum SignallingKind : int {
    kSignallingFromSource = 0,
    kSignallingMessage = 1,
    kSignallingProcessing = 2,
    kSignallingGone = 3,
    kSignallingOption = 4,
    kSignallingLogIn = 5,
    kSignallingLogOut = 6,
};

// The kind a call's source asks for: "<<Gone>>", "<<Option>>",
// "<<Processing>>", "<<LogIn>>", "<<LogOut>>", else 1.
[[nodiscard]] int GetSignallingKind(const CPageCall& call);
// The element name of a kind 1 to 6; "msg" for any other.
[[nodiscard]] const char* GetSignallingElementName(int kind);
// The element for the call; `maxLength` counts the characters of the
// result, which is cut once by shortening the element's text. A message
// text that already is an element of the kind comes back as it is.
[[nodiscard]] std::string BuildSignallingXml(int kind, CPageCall& call, std::size_t maxLength);
