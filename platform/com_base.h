// The COM layer's core: counted interfaces and the connection point that
// holds a client's event sinks.
//
// An interface is a C++ abstract class with QueryInterface, AddRef and
// Release first; interface and class ids are their registry texts
// ("{D914E93B-...}"), compared without regard to case. Strings are UTF-8
// in std::string: the caller owns what goes in, the callee fills what comes
// out. A local server's object and its client's proxy implement the same
// interface (com_local_server.h, com_bus_client.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_error.h"

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);

inline constexpr std::string_view IID_IUnknown = "{00000000-0000-0000-C000-000000000046}";

namespace platform {

// Interface and class ids compare without regard to case.
[[nodiscard]] bool SameComId(std::string_view a, std::string_view b);

} // namespace platform

class IUnknown {
public:
    virtual HRESULT QueryInterface(std::string_view iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

namespace platform {

// The sinks advised at one connection point, for one event interface
// `Sink` with the id `sinkIid`: the cookie is the slot's index plus 1, a
// slot given back stays empty, and the errors are the connection point's.
template <typename Sink> class ComConnectionPoint {
public:
    // Each slot is one cookie; the limit keeps a client from growing it
    // without end.
    static constexpr std::size_t kMaxSinks = 1024;

    explicit ComConnectionPoint(std::string_view sinkIid) : m_sinkIid(sinkIid) {}
    ComConnectionPoint(const ComConnectionPoint&) = delete;
    ComConnectionPoint& operator=(const ComConnectionPoint&) = delete;
    ~ComConnectionPoint() {
        for (Sink* sink : m_sinks) {
            if (sink != nullptr) {
                sink->Release();
            }
        }
    }

    [[nodiscard]] std::string_view GetConnectionInterface() const { return m_sinkIid; }

    // The sink must offer the event interface; it is held until Unadvise.
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) {
        if (sink == nullptr || cookie == nullptr) {
            return E_POINTER;
        }
        void* events = nullptr;
        if (FAILED(sink->QueryInterface(m_sinkIid, &events)) || events == nullptr) {
            return CONNECT_E_CANNOTCONNECT;
        }
        auto* typed = static_cast<Sink*>(events);
        for (std::size_t i = 0; i < m_sinks.size(); ++i) {
            if (m_sinks[i] == nullptr) {
                m_sinks[i] = typed;
                *cookie = static_cast<std::uint32_t>(i + 1);
                return S_OK;
            }
        }
        if (m_sinks.size() >= kMaxSinks) {
            typed->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        m_sinks.push_back(typed);
        *cookie = static_cast<std::uint32_t>(m_sinks.size());
        return S_OK;
    }

    HRESULT Unadvise(std::uint32_t cookie) {
        if (cookie == 0 || cookie > m_sinks.size() || m_sinks[cookie - 1] == nullptr) {
            return CONNECT_E_NOCONNECTION;
        }
        Sink* sink = m_sinks[cookie - 1];
        m_sinks[cookie - 1] = nullptr;
        sink->Release();
        return S_OK;
    }

    // The advised sinks, each with a reference the caller releases.
    [[nodiscard]] std::vector<Sink*> EnumConnections() const {
        std::vector<Sink*> sinks;
        for (Sink* sink : m_sinks) {
            if (sink != nullptr) {
                sink->AddRef();
                sinks.push_back(sink);
            }
        }
        return sinks;
    }

    // Calls `fire` for each sink advised when it began, in slot order; a
    // sink given back meanwhile is skipped. The last result is returned.
    template <typename Fire> HRESULT ForEach(Fire fire) {
        HRESULT result = S_OK;
        const std::size_t count = m_sinks.size();
        for (std::size_t i = 0; i < count && i < m_sinks.size(); ++i) {
            Sink* sink = m_sinks[i];
            if (sink == nullptr) {
                continue;
            }
            sink->AddRef();
            result = fire(*sink);
            sink->Release();
        }
        return result;
    }

private:
    std::string m_sinkIid;
    std::vector<Sink*> m_sinks;
};

} // namespace platform
