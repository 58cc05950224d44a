// The page table of the provider types: which page edits a type's
// settings, and the page opened for a provider object.
#pragma once

#include <cstdint>
#include <memory>

#include "server/setup/provider_page.h"

class ServiceProvider;

// True exactly for the types that have a settings page.
[[nodiscard]] bool HasProviderSettingsDialog(std::int32_t typeId);

// The page of the object's type, made ready to show: the generic SMS page
// borrows the object under the type's display text, the voice and ring
// pages get the ISDN flag of types 66 and 82. None for a type without one.
[[nodiscard]] std::unique_ptr<CProviderPage> MakeProviderSettingsPage(ServiceProvider& provider,
                                                                      ProviderPageContext context);

// Runs that page modally and returns when it closes; nothing for a type
// without a page.
void ShowProviderSettingsDialog(ServiceProvider& provider, ProviderPageContext context);
