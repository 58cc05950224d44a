/*
 * Opens the services dialog from a menu command or a setup code and passes what it changes to the
 * setup frame. While the dialog is open, its pages and access numbers save through a callback,
 * each as a batch of its own; once it closes, the enabled states follow as the result of the
 * frame's save-and-announce step. The registered handlers hold this object's address, so it must
 * live as long as the frame can call them.
 */
#include "server/app/window/service_commands.h"

#include <optional>
#include <utility>

#include "base/profile.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/setup/services_dialog.h"

CWindowServiceCommands::CWindowServiceCommands(CMoltraneApp& app, CSetupFrame& frame,
                                               std::function<QWidget*()> parent,
                                               SetupDialogServices services)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)) {
    // The menu entry has no letter; the two letters below are registered without a menu command.
    m_frame.Register(kSetupProvidersCommand, 0, [this](const std::string&) { OnSetupProviders(); });
    for (char letter : {'P', 'N'}) {
        m_frame.Register(0, letter, [this](const std::string&) { OnSetupProviders(); });
    }
}

void CWindowServiceCommands::OnSetupProviders() {
    CPageEngine* engine = m_app.GetEngine();
    // Without an engine there are no providers to show, so the command ends before the frame is
    // involved.
    if (engine == nullptr) {
        return;
    }
    m_frame.RunSaveAndAnnounce(kRight, [&]() -> std::optional<SetupSave> {
        // A page's or an access number's own batch: written and stamped.
        const auto save = [this](SettingChanges changes) {
            SetupSave batch;
            batch.changes = std::move(changes);
            m_frame.Save(std::move(batch));
        };
        ServicesDialogContext context;
        context.providers = &engine->GetProviders();
        context.isdnSupport = engine->HasCapi();
        const CSection modem(m_app.GetSettings(), "Modem");
        context.lineAccess = modem.GetString("LineAccess", "");
        context.lineAccessIsdn = modem.GetString("LineAccessIsdn", "");
        context.pages.setup = &m_app.GetSetup();
        context.pages.providers = &engine->GetProviders();
        context.pages.settingsFile = m_app.GetSetup().GetSettingsFilePath();
        context.pages.save = save;
        context.pages.services = m_services;
        context.pages.parent = m_parent ? m_parent() : nullptr;
        context.saveAccessNumber = save;
        CSetupProviderDlg dialog(std::move(context));
        (void)dialog.exec();
        SetupSave closed;
        // No enabled changes leaves an empty batch, which is still returned, so that the frame
        // stamps and notifies for what the pages saved meanwhile.
        closed.changes = dialog.TakeEnabledChanges().value_or(SettingChanges());
        closed.notification = kNotification;
        return closed;
    });
}
