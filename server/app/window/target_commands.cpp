/*
 * Opens the target sheet on the engine's live list and turns the list into changes for the
 * numbered Receiver and Group sections of the settings. Frame commands go to OnSetupTargets; the
 * application hook goes to StartSetupTarget, which returns a placeholder at once and posts
 * OnSetupTarget for later. Both ways count the sections before the sheet opens, let it edit the
 * list in place and hand a SetupSave to the frame's RunSaveAndAnnounce. The count must come first,
 * because it tells which old sections and members have to be removed after the edit.
 */
#include "server/app/window/target_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/profile.h"
#include "base/text.h"
#include "base/trace.h"
#include "server/app/moltrane_app.h"
#include "server/app/setup_frame.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/setup/target_dialogs.h"

namespace {

// The keys both kinds of section may hold.
constexpr const char* kTargetKeys[] = {
    "ID",         "Name",        "Shift",    "Color",        "Comment",       "CostCentre",
    "Condition",  "CountryCode", "AreaCode", "Number",       "DialInternal",  "Sign",
    "Type",       "Priority",    "Active",   "CombineDelay", "CombineLength", "CombineTimeMask",
    "MsgHandling"};

// A key written here or in MakeTargetChanges must also stand in kTargetKeys, since RemoveSection
// clears a section by that list; otherwise it would stay behind in a removed section.
void PutCommon(SectionWriter& out, const CCallTarget& target) {
    out.Put("Name", target.m_name, std::string());
    out.Put("Shift", target.m_shift, std::string());
    out.Put("Color", static_cast<std::int32_t>(target.m_color), 16777215);
    out.Put("Condition", target.m_condition, std::string());
    out.Put("Priority", target.m_priority, 0);
    out.Put("Active", target.m_active ? 1 : 0, 1);
    out.Put("CombineDelay", target.m_combineDelay, 0);
    out.Put("CombineLength", target.m_combineLength, 160);
    out.Put("CombineTimeMask", target.m_combineTimeMask, std::string());
}

// A change without a value stands for removing the key. Receivers pass 0 members; groups pass the
// largest count any group had, as the old section's own count is not known here.
void RemoveSection(SettingChanges& changes, const std::string& section, int members) {
    for (const char* key : kTargetKeys) {
        changes.push_back({section, key, std::nullopt});
    }
    for (int n = 1; n <= members; ++n) {
        changes.push_back({section, FormatText("Member%d", n), std::nullopt});
    }
}

} // namespace

CWindowTargetCommands::PendingAnswer::PendingAnswer(CRemoteLink::GiveAnswer give,
                                                    CPageEngine* engine)
    : m_give(std::move(give)), m_engine(engine) {}

CWindowTargetCommands::PendingAnswer::~PendingAnswer() {
    // At the end the engine may be gone: the reply only stops waiting.
    if (m_give) {
        m_give({});
    }
}

void CWindowTargetCommands::PendingAnswer::Give(const std::string& answer) {
    if (!m_give) {
        return;
    }
    // m_give is emptied before the call, so a second Give, or the destructor afterwards, finds
    // nothing left to answer.
    std::exchange(m_give, {})(answer);
    // The held reply leaves now, not at the next command turn.
    (void)m_engine->GetDurableReplies().Release();
}

// Gives upper bounds, not exact counts: the highest section number or the number of targets,
// whichever is larger. Receivers numbered 1, 2 and 5 give 5, so a gap left by a deleted one is
// still covered; four new ones without a number give 4. Too high a bound only adds removals.
TargetSectionsOnFile CountTargetSections(CTargetList& targets) {
    TargetSectionsOnFile counts;
    for (const auto& target : targets.GetSnapshot()) {
        if (target->IsGroup()) {
            counts.groups = std::max(counts.groups, std::max(target->m_sectionNumber, 0));
            counts.groups = std::max(counts.groups, 1);
            // One figure serves all groups, the size of the largest, because sections are
            // renumbered and a small group may take over the section of a large one.
            counts.members = std::max(
                counts.members, static_cast<int>(static_cast<CGroup&>(*target).m_members.size()));
        } else {
            counts.receivers = std::max(counts.receivers, std::max(target->m_sectionNumber, 1));
        }
    }
    // A list loaded from the file numbers each kind from 1 without gaps.
    int receivers = 0;
    int groups = 0;
    for (const auto& target : targets.GetSnapshot()) {
        ++(target->IsGroup() ? groups : receivers);
    }
    counts.receivers = std::max(counts.receivers, receivers);
    counts.groups = std::max(counts.groups, groups);
    return counts;
}

// Receivers and groups are numbered separately, each from 1 in list order, so deleting one moves
// all later ones of its kind down a section. This is not a pure read: every target gets its new
// section number and loses its modified mark.
SettingChanges MakeTargetChanges(CTargetList& targets, const TargetSectionsOnFile& before) {
    SettingChanges changes;
    int receivers = 0;
    int groups = 0;
    for (const auto& target : targets.GetSnapshot()) {
        if (target->IsGroup()) {
            auto& group = static_cast<CGroup&>(*target);
            ++groups;
            SectionWriter out{changes, FormatText("Group%d", groups)};
            out.Put("ID", group.m_id, std::string());
            PutCommon(out, group);
            out.Put("Type", group.m_groupType, 0);
            const int count = static_cast<int>(group.m_members.size());
            for (int n = 1; n <= count; ++n) {
                out.Put(FormatText("Member%d", n).c_str(),
                        group.m_members[static_cast<std::size_t>(n - 1)], std::string());
            }
            // Members beyond the present count are removed: with 5 before and 3 now, Member4 and
            // Member5 go.
            for (int n = count + 1; n <= before.members; ++n) {
                changes.push_back({out.section, FormatText("Member%d", n), std::nullopt});
            }
            group.m_sectionNumber = groups;
        } else {
            auto& receiver = static_cast<CReceiver&>(*target);
            ++receivers;
            SectionWriter out{changes, FormatText("Receiver%d", receivers)};
            out.Put("ID", receiver.m_id, std::nullopt);
            PutCommon(out, receiver);
            out.Put("Comment", receiver.m_comment, std::string());
            out.Put("CostCentre", receiver.m_costCentre, std::string());
            out.Put("CountryCode", receiver.m_phoneNumber.GetCountryCode(), std::string());
            out.Put("AreaCode", receiver.m_phoneNumber.GetAreaCode(), std::string());
            out.Put("Number", receiver.m_phoneNumber.GetNumber(), std::string());
            out.Put("DialInternal", receiver.m_phoneNumber.IsInternal() ? 1 : 0, 0);
            out.Put("Sign", receiver.m_signSteps, std::string());
            out.Put("Type", receiver.m_providerType, 0);
            out.Put("MsgHandling", receiver.m_msgHandling, std::string());
            receiver.m_sectionNumber = receivers;
        }
        target->m_modified = false;
    }
    // The loader stops at the first section without a name.
    for (int n = receivers + 1; n <= before.receivers + 1; ++n) {
        // With 5 receivers before and 3 now, sections 4, 5 and 6 are cleared; the one past the old
        // end makes sure that loading stops there. A list that grew from 5 to 7 starts at 8 and
        // clears nothing.
        RemoveSection(changes, FormatText("Receiver%d", n), 0);
    }
    for (int n = groups + 1; n <= before.groups + 1; ++n) {
        RemoveSection(changes, FormatText("Group%d", n), before.members);
    }
    return changes;
}

CWindowTargetCommands::CWindowTargetCommands(CMoltraneApp& app, CSetupFrame& frame,
                                             std::function<QWidget*()> parent,
                                             SetupDialogServices services,
                                             std::function<void(std::function<void()>)> post)
    : m_app(app), m_frame(frame), m_parent(std::move(parent)), m_services(std::move(services)),
      m_post(std::move(post)) {
    m_frame.Register(kSetupTargetsCommand, 0, [this](const std::string&) { OnSetupTargets("E"); });
    for (char letter : {'E', 'R', 'G'}) {
        // The code reaches the sheet unchanged as the page to open; the plain command above uses
        // \"E\".
        m_frame.Register(0, letter, [this](const std::string& code) { OnSetupTargets(code); });
    }
    m_app.GetApplicationHook().SetTargetSetup(
        [this](const std::string& reference) { return StartSetupTarget(reference); });
}

CWindowTargetCommands::~CWindowTargetCommands() {
    // The hook's function holds this object's pointer, so it must go before the object does.
    m_app.GetApplicationHook().SetTargetSetup({});
}

std::string CWindowTargetCommands::StartSetupTarget(const std::string& reference) {
    CPageEngine* engine = m_app.GetEngine();
    // An empty reference or one starting with \"!R:\" or \"!G:\" need not name an existing target;
    // any other must match a full name in the list. rfind with position 0 is a test of the
    // beginning only.
    const bool creates =
        reference.empty() || reference.rfind("!R:", 0) == 0 || reference.rfind("!G:", 0) == 0;
    // These refusals come before AwaitLater, so a request that cannot be carried out leaves no
    // reply held back.
    if (engine == nullptr || !m_post ||
        (!creates &&
         engine->GetTargetList().FindByName(reference, CTargetList::kByFullName) == nullptr)) {
        return {};
    }
    // The road holds the command's reply until the sheet gives its answer;
    // outside a road's scope the answer is the empty text at once.
    CRemoteLink::GiveAnswer give;
    std::string placeholder = engine->GetRemoteLink().AwaitLater(give);
    // Given once: by the sheet, or the empty text if the call never runs.
    auto answer = std::make_shared<PendingAnswer>(std::move(give), engine);
    // Never inside the turn: the sheet opens on the GUI loop afterwards.
    m_post([this, reference, answer] {
        // The posted function shares ownership of the answer. If it is dropped without running,
        // the last owner's end gives the empty text and the waiting reply is freed.
        const std::string reply = OnSetupTarget(reference);
        TracePrintf("CWindowTargetCommands::StartSetupTarget: closed on \"%s\"\n", reply.c_str());
        answer->Give(reply);
    });
    return placeholder;
}

namespace {

TargetEditorContext MakeContext(CMoltraneApp& app, CPageEngine& engine) {
    TargetEditorContext context;
    // The context points into the engine, so it must not outlive it; both callers use it for a
    // sheet that is gone when their callback returns.
    context.targets = &engine.GetTargetList();
    context.providers = &engine.GetProviders();
    // Without a status document the engine is not asked, and all of the low sixteen bits are set.
    context.lineKinds = app.GetStatusDocument() != nullptr ? engine.GetLineKinds() : 0xFFFF;
    const CSection modem(app.GetSettings(), "Modem");
    context.lineAccess = modem.GetString("LineAccess", "");
    context.lineAccessIsdn = modem.GetString("LineAccessIsdn", "");
    const CPhoneNumber own = app.GetSetup().GetOwnLocationNumber();
    context.ownCountryCode = own.GetCountryCode();
    context.ownAreaCode = own.GetAreaCode();
    return context;
}

SetupSave MakeSave(CPageEngine& engine, const TargetSectionsOnFile& before) {
    SetupSave save;
    // The changes are worked out at once from the edited list, while readBack only runs when it is
    // called and needs the engine alive until then.
    save.changes = MakeTargetChanges(engine.GetTargetList(), before);
    save.notification = CWindowTargetCommands::kNotification;
    save.readBack = [&engine] { engine.GetTargetList().PublishLists(); };
    return save;
}

} // namespace

void CWindowTargetCommands::OnSetupTargets(const std::string& code) {
    CPageEngine* engine = m_app.GetEngine();
    if (engine == nullptr) {
        return;
    }
    m_frame.RunSaveAndAnnounce(kRight, [&]() -> std::optional<SetupSave> {
        // Must stand before the sheet: a receiver deleted there takes its section number with it,
        // and its old section could no longer be found.
        const TargetSectionsOnFile before = CountTargetSections(engine->GetTargetList());
        CSetupTargetsDlg sheet(MakeContext(m_app, *engine), m_parent ? m_parent() : nullptr,
                               m_services);
        (void)sheet.OpenPage(code);
        // The list was edited in place: saved however the sheet closed.
        return MakeSave(*engine, before);
    });
}

std::string CWindowTargetCommands::OnSetupTarget(const std::string& reference) {
    CPageEngine* engine = m_app.GetEngine();
    // The callback can return only the save, so the reply leaves through this captured variable;
    // it stays empty if the frame does not run the callback.
    std::string reply;
    if (engine == nullptr) {
        return reply;
    }
    m_frame.RunSaveAndAnnounce(kRight, [&]() -> std::optional<SetupSave> {
        const TargetSectionsOnFile before = CountTargetSections(engine->GetTargetList());
        CSetupTargetsDlg sheet(MakeContext(m_app, *engine), m_parent ? m_parent() : nullptr,
                               m_services);
        reply = sheet.OpenTarget(reference);
        // Without a change there is nothing to save, unlike in OnSetupTargets, which saves in
        // every case. The sheet's reply is returned either way.
        if (!sheet.IsChanged()) {
            return std::nullopt;
        }
        return MakeSave(*engine, before);
    });
    return reply;
}
