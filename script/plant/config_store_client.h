// The client of the configuration store where the identities live that the
// remote power built-in may name, and the store's calls as the client makes
// them. Each call can fail (false), as a call to a store outside the script
// engine can; the client takes a failed call for what it asked being absent.
//
// The store here is the credential file beside the settings
// (credential_store.h): CCredentialFileStore answers the calls from it. One
// client is made for each evaluation of the built-in, on the thread that
// evaluates, and dropped at its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IConfigNodeList;

class IConfigNode {
public:
    virtual ~IConfigNode() = default;
    virtual bool GetValue(std::string& value) const = 0;
    // True with a null child when there is none of that name.
    virtual bool GetChild(const std::string& name, std::unique_ptr<IConfigNode>& child) const = 0;
    virtual bool GetChildren(std::unique_ptr<IConfigNodeList>& children) const = 0;
};

class IConfigNodeList {
public:
    virtual ~IConfigNodeList() = default;
    virtual bool GetCount(std::int32_t& count) const = 0;
    virtual bool GetItem(std::int32_t index, std::unique_ptr<IConfigNode>& node) const = 0;
};

class IConfigStore {
public:
    virtual ~IConfigStore() = default;
    // Not 0 when the store opened its configuration.
    virtual bool GetOpenState(std::int32_t& open) const = 0;
    // 1 when the store is ready.
    virtual bool GetReadyState(std::int32_t& ready) const = 0;
    // Not 0 on success.
    virtual bool OpenApplication(const std::string& application, const std::string& access,
                                 std::int32_t& opened) = 0;
    // Not 0 while an application is open.
    virtual bool GetApplicationOpen(std::int32_t& open) const = 0;
    // True with a null node when the path names none.
    virtual bool GetNode(const std::string& path, std::unique_ptr<IConfigNode>& node) const = 0;
};

class CConfigStoreClient {
public:
    // How often, and how long at most, the client waits for the store to be
    // ready before the connection counts as failed.
    static constexpr std::uint32_t kReadyPollMs = 100;
    static constexpr std::uint32_t kReadyBoundMs = 2000;

    // Makes the store at the first connection (null: none is installed).
    using StoreFactory = std::function<std::unique_ptr<IConfigStore>()>;
    // Waits between two polls; tests move their clock instead.
    using Sleeper = std::function<void(std::uint32_t ms)>;

    explicit CConfigStoreClient(StoreFactory factory, Sleeper sleep = nullptr);

    // Makes the store once (false when it cannot be made or did not open its
    // configuration), then polls its ready state every kReadyPollMs until it
    // answers 1; false past kReadyBoundMs or on a failed call.
    bool ConnectConfigStore();
    // Whether the store opened the application's part (false on any error).
    bool OpenApplication(const std::string& application, const std::string& access);
    // The node at `path`, or with a name the first of its children whose
    // value equals it byte for byte; the children are walked from index 0
    // with their count read before every step, a child that fails to answer
    // skipped. Null for no open application, no match or an error.
    [[nodiscard]] std::unique_ptr<IConfigNode> FindNode(const std::string& path,
                                                        const std::string& name);

private:
    StoreFactory m_factory;
    Sleeper m_sleep;
    std::unique_ptr<IConfigStore> m_store;
};
