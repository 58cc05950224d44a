// The receivers-and-groups commands of the window program: the menu command
// and the setup codes "E", "R", "RO", "RA", "G" and "GO" open the sheet
// through the setup frame (right 11); after it closed every target goes to
// the settings writer in one batch, and once that is on disk the frame
// stamps once and announces "[ConfigChanged(R)]".
//
// Thread contract: the GUI thread, which is the engine's thread.
#pragma once

#include <functional>
#include <string>

#include "server/app/setup_writer.h"
#include "server/engine/remote_link.h"
#include "server/setup/setup_dialog.h"

class CMoltraneApp;
class CPageEngine;
class CSetupFrame;
class CTargetList;
class QWidget;

// The section counts and the largest member count the file holds now.
struct TargetSectionsOnFile {
    int receivers = 0;
    int groups = 0;
    int members = 0;
};
[[nodiscard]] TargetSectionsOnFile CountTargetSections(CTargetList& targets);

// Every target's keys in numbered sections (values equal to their default
// removed) and the keys of what the file held beyond them; the targets'
// section numbers and modified flags follow.
[[nodiscard]] SettingChanges MakeTargetChanges(CTargetList& targets,
                                               const TargetSectionsOnFile& before);

class CWindowTargetCommands {
public:
    static constexpr int kSetupTargetsCommand = 32773;
    static constexpr int kRight = 11;
    static constexpr const char* kNotification = "[ConfigChanged(R)]";

    // `post` runs a call later on the GUI loop, after the current turn.
    CWindowTargetCommands(CMoltraneApp& app, CSetupFrame& frame, std::function<QWidget*()> parent,
                          SetupDialogServices services,
                          std::function<void(std::function<void()>)> post);
    ~CWindowTargetCommands();
    CWindowTargetCommands(const CWindowTargetCommands&) = delete;
    CWindowTargetCommands& operator=(const CWindowTargetCommands&) = delete;

    // The sheet by page code ("" from the menu).
    void OnSetupTargets(const std::string& code);
    // One-target mode: the reply; changes are saved and announced also
    // when the reply is empty.
    std::string OnSetupTarget(const std::string& reference);
    // "setuptarget" on the engine's thread, inside a turn: an unknown name
    // answers the empty text at once; otherwise the sheet is posted to open
    // after the turn and the command's reply carries a placeholder that the
    // road (TCP queue, pipe, automation class, DDE) holds until the sheet
    // closes and gives its answer. The engine thread never waits for it.
    std::string StartSetupTarget(const std::string& reference);

private:
    // The sheet's answer for the held reply, given once; the empty text
    // when it is destroyed without one.
    class PendingAnswer {
    public:
        PendingAnswer(CRemoteLink::GiveAnswer give, CPageEngine* engine);
        ~PendingAnswer();
        PendingAnswer(const PendingAnswer&) = delete;
        PendingAnswer& operator=(const PendingAnswer&) = delete;
        void Give(const std::string& answer);

    private:
        CRemoteLink::GiveAnswer m_give;
        CPageEngine* m_engine;
    };

    CMoltraneApp& m_app;
    CSetupFrame& m_frame;
    std::function<QWidget*()> m_parent;
    SetupDialogServices m_services;
    std::function<void(std::function<void()>)> m_post;
};
