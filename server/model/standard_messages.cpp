#include "server/model/standard_messages.h"

#include "base/files.h"
#include "server/model/engine_services.h"

int FindStdMessage(const CStdMessageArray& messages, const std::string& text) {
    int found = -1;
    std::size_t foundLength = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& entry = messages[i].m_text;
        if (text.compare(0, entry.size(), entry) != 0) {
            continue;
        }
        if (found < 0 || entry.size() > foundLength) {
            found = static_cast<int>(i);
            foundLength = entry.size();
        }
    }
    return found;
}

std::int32_t GetStdMessageNumber(const CStdMessageArray& messages, const std::string& text,
                                 bool useDefault) {
    const int found = FindStdMessage(messages, text);
    if (found >= 0 && messages[static_cast<std::size_t>(found)].m_number != 0) {
        return static_cast<std::int32_t>(messages[static_cast<std::size_t>(found)].m_number);
    }
    if (!useDefault) {
        return 0;
    }
    const std::string file = GetEngineServices().GetSignFileName(kDefaultVoiceMessage);
    return !file.empty() && FileExists(file) ? kDefaultVoiceMessage : 0;
}

std::string GetStdMessageFileText(const CStdMessageArray& messages, const std::string& text) {
    const int found = FindStdMessage(messages, text);
    return found >= 0 ? messages[static_cast<std::size_t>(found)].m_fileText : std::string();
}

void PublishStdMessages(const CStdMessageArray& messages) {
    std::string all;
    std::string voice;
    bool firstVoice = true;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) {
            all += '|';
        }
        all += messages[i].m_text;
        if (messages[i].m_number != 0) {
            if (!firstVoice) {
                voice += '|';
            }
            voice += messages[i].m_text;
            firstVoice = false;
        }
    }
    PageEngineServices& engine = GetEngineServices();
    engine.SetDdeItem("Setup", "Messages", all);
    engine.SetDdeItem("Setup", "VoiceMessages", voice);
}
