// The application's help, diagnosis and call-log commands: forwards to
// CApplicationServices over the settings, the setup's language and the
// call log, with the dialogs component as an in-process class.
#include "server/app/moltrane_app.h"

#include <algorithm>

#include "base/trace.h"
#include "platform/com_in_process.h"
#include "platform/com_panterin.h"
#include "server/app/app_services.h"

// Creates the services on first use and keeps them for later calls. The hooks capture this and
// read the settings, the language and the log name when they are called, so a later change takes
// effect without building the services again.
CApplicationServices& CMoltraneApp::GetAppServices() {
    if (!m_pAppServices) {
        CApplicationServices::Hooks hooks;
        // Goes straight to the loader; the factory that CreatePanterin honours is not asked here.
        hooks.createPanterin = [](IPanterin** object) {
            platform::ComInProcessLoader loader(false);
            void* created = nullptr;
            const HRESULT result =
                loader.CreateInstance(kPanterinProgId, nullptr, IID_IPanterin, &created);
            *object = static_cast<IPanterin*>(created);
            return result;
        };
        // The handler is looked up at each message, so it may be set after the services exist.
        // Without one the message number goes to the trace.
        hooks.showMessage = [this](int text) {
            if (m_helpMessageHandler) {
                m_helpMessageHandler(text);
            } else {
                TracePrintf("CMoltraneApp::OpenHelp: message %d\n", text);
            }
        };
        // The index can be -1 during a switch; the services then get 0, the built-in language.
        hooks.languageIndex = [this] { return std::max(m_setup.m_language, 0); };
        hooks.helpIndex = [this] {
            return m_settings.GetString("Settings", "HelpIndex", "index.htm");
        };
        hooks.callLogFileName = [this] { return GetCallLogFileName(); };
        m_pAppServices = std::make_unique<CApplicationServices>(std::move(hooks));
    }
    return *m_pAppServices;
}

bool CMoltraneApp::OpenHelp(const std::string& path, bool showErrors) {
    return GetAppServices().OpenHelp(path, showErrors);
}

bool CMoltraneApp::ShowHelpTopic(const std::string& topic) {
    return GetAppServices().ShowHelpTopic(topic);
}

void CMoltraneApp::OnHelpIndex() {
    GetAppServices().OnHelpIndex();
}

void CMoltraneApp::OnDiagnosis() {
    GetAppServices().OnDiagnosis();
}

int CMoltraneApp::OnShowLog() {
    return GetAppServices().OnShowLog();
}

int CMoltraneApp::OnPrintLog() {
    return GetAppServices().OnPrintLog();
}

bool CMoltraneApp::IsLogCommandEnabled() {
    return GetAppServices().IsLogCommandEnabled();
}
