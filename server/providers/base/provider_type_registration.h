// One row of the provider-type registration table (the table
// itself is the engine's, server/engine/provider_types.cpp, which the
// engine's RegisterProviderTypes walks in order): the type id, the provider
// class by name and by run-time class, and the condition under which the
// engine registers the type.
//
// A type whose class is not built yet carries no run-time class: it is
// registered all the same, as a sample that cannot be created is treated (mask and capabilities 0,
// no object). A provider family that brings its class puts its RUNTIME_CLASS into the row.
#pragma once

#include <cstdint>

struct CRuntimeClass;

enum class ProviderTypeCondition {
    Always,
    // The CAPI driver was found at start, or "ForceISDN" is on.
    Isdn,
    // Isdn, and the controller offers fax group 3 (T.30), or "ForceISDN".
    IsdnFax,
    // The Windows NT family: always so here.
    WindowsNt,
};

struct ProviderTypeRegistration {
    std::uint16_t typeId;
    const char* className;
    ProviderTypeCondition condition;
    // Null while the class is not built.
    const CRuntimeClass* runtimeClass;
};

// What decides the conditions at one engine start.
struct ProviderTypeConditions {
    bool capiPresent = false;
    bool capiFax = false;
    bool isdnForced = false;
};

// Whether the row's condition holds. "Windows NT" holds on Linux: the
// family test of the system (the high bit of the version clear) stands for
// a system with the net messages of the NT family, which Linux offers
// through the users' terminals.
[[nodiscard]] inline bool IsProviderTypeConditionMet(ProviderTypeCondition condition,
                                                     const ProviderTypeConditions& state) {
    const bool isdn = state.capiPresent || state.isdnForced;
    switch (condition) {
    case ProviderTypeCondition::Always:
    case ProviderTypeCondition::WindowsNt:
        return true;
    case ProviderTypeCondition::Isdn:
        return isdn;
    case ProviderTypeCondition::IsdnFax:
        return isdn && (state.capiFax || state.isdnForced);
    }
    return false;
}
