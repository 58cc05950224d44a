// The narrow services the model calls before their subsystems exist: the
// provider registry and the constant-only value store.
#include <gtest/gtest.h>

#include <sstream>

#include "base/scoped_lock.h"
#include "platform/archive.h"
#include "server/model/provider_registry.h"
#include "server/model/value_storage.h"

namespace {

// The registered creator throws, so Create has to turn the exception into a null pointer. The
// display text comes from the registered entry and stays available, while the name is empty.
TEST(ProviderRegistry, UnknownTypesAndFailedCreation) {
    CServiceProviderInfoArray registry;
    EXPECT_FALSE(registry.Register(0, {}));
    registry.Register(3, {"Broken", 2, 4, []() -> std::unique_ptr<ServiceProvider> {
                              throw std::runtime_error("no device");
                          }});
    EXPECT_EQ(registry.Create(3), nullptr);
    EXPECT_EQ(registry.GetName(3), "");
    EXPECT_EQ(registry.GetDisplayText(3), "Broken");
    // One shared bit is enough: 2 | 8 meets the registered 2, while 8 alone meets nothing.
    EXPECT_TRUE(registry.HasCapability(3, 2 | 8));
    EXPECT_FALSE(registry.HasCapability(3, 8));
    EXPECT_EQ(registry.GetLineKindMask(3), 4u);
    EXPECT_EQ(registry.Create(0), nullptr);
    EXPECT_EQ(registry.Create(9), nullptr);
    // Type 9 was never registered, so even a question for all bits is answered with no.
    EXPECT_FALSE(registry.HasCapability(9, ~0u));
    EXPECT_EQ(registry.GetLineKindMask(9), 0u);
}

TEST(ModelValueStorage, ConditionsRunInFullAndPrefixValuesWithoutSideEffects) {
    ConstantValueStorage store; // the standalone services' store: the script engine's
    // Declared after the store, so the lock is released before the store is destroyed.
    ScopedLock evaluation(store.GetEvaluationLock());
    store.SetVariable("$LEVEL", "7");
    std::int32_t value = 0;
    EXPECT_TRUE(store.EvaluateInt("$LEVEL > 5 AND $LEVEL < 9", value));
    EXPECT_EQ(value, 1);
    // Two expressions run in turn and the last one gives the value, here 0.
    EXPECT_TRUE(store.EvaluateInt("seen := 1; 0", value)); // a configured condition may act
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(store.EvaluateInt("$LEVEL > (", value));
    EXPECT_EQ(store.GetLastErrorText().rfind("Syntaxfehler @", 0), 0u) << store.GetLastErrorText();
    std::string text;
    std::string error;
    EXPECT_TRUE(store.EvaluateText("$LEVEL * 2", text, error));
    EXPECT_EQ(text, "14");

    store.SetVariable("$NAME", "Anna");
    store.SetVariableInt("$N", -5);
    // {{1+1}} becomes 2, the assignment {{x := 1}} leaves nothing behind and does not create x,
    // and {{open stays because its closing braces are missing.
    std::string expanded = "Hi {{ $NAME }}, {{$N}} {{1+1}} {{x := 1}}{{open";
    EXPECT_TRUE(store.HasExpression(expanded));
    store.ExpandOutsideText(expanded, false, 1);
    EXPECT_EQ(expanded, "Hi Anna, -5 2 {{open");
    EXPECT_FALSE(store.HasExpression(expanded));
    EXPECT_FALSE(store.GetValue("x", text)); // an expanded value never acts
    store.RemoveVariable("$NAME");
    EXPECT_FALSE(store.GetValue("$NAME", text));
}

} // namespace
