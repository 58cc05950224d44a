// The XML message bag cache: order, the bound, the head insert, the empty
// pop, the wake-up eventfd, and producers and consumers on threads.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server/xml/xml_message_bag_cache.h"

namespace {

// Documents named after their number: no parse needed to tell them apart.
CXmlMessageBag Document(int number) {
    // The number can be read back from the name by dropping its first letter, as the thread test
    // does.
    return CXmlMessageBag("d" + std::to_string(number));
}

// Gives the names in the order of taking and leaves the cache empty, so a test can fill it again.
std::vector<std::string> PopAll(CXmlMessageBagCache& cache) {
    std::vector<std::string> names;
    CXmlMessageBag document;
    while (cache.Pop(document)) {
        names.push_back(document.GetName());
    }
    return names;
}

// An eventfd read returns the sum of all signals since the last read and sets it back to 0. With
// nothing signalled the non-blocking read fails, which is reported as 0.
std::uint64_t TakeSignals(int fd) {
    std::uint64_t value = 0;
    return ::read(fd, &value, sizeof value) == sizeof value ? value : 0;
}

TEST(BagCache, TheLimitKeepsTheNewest) {
    CXmlMessageBagCache cache;
    cache.SetLimit(2);
    for (int i = 1; i <= 4; ++i) {
        cache.Push(Document(i));
    }
    // Pushing 3 drops 1 and pushing 4 drops 2, so the oldest give way.
    EXPECT_EQ(PopAll(cache), (std::vector<std::string>{"d3", "d4"}));

    for (int i = 1; i <= 3; ++i) {
        cache.Push(Document(i));
    }
    // A lower limit also trims what is already held: of the 2 and 3 kept under the old limit, only
    // 3 stays.
    cache.SetLimit(1);
    EXPECT_EQ(PopAll(cache), (std::vector<std::string>{"d3"}));
}

TEST(BagCache, NoLimitAtZeroOrBelow) {
    for (const std::int32_t limit : {-1, 0, -7}) {
        CXmlMessageBagCache cache;
        cache.SetLimit(limit);
        for (int i = 0; i < 50; ++i) {
            cache.Push(Document(i));
        }
        EXPECT_EQ(PopAll(cache).size(), 50U) << limit;
    }
}

TEST(BagCache, PushFrontIsTakenNextAndPassesTheLimit) {
    CXmlMessageBagCache cache;
    cache.SetLimit(2);
    cache.Push(Document(1));
    cache.Push(Document(2));
    // The cache is already at its limit of 2, yet the insert at the head drops nothing and three
    // documents come out.
    cache.PushFront(Document(0));
    EXPECT_EQ(PopAll(cache), (std::vector<std::string>{"d0", "d1", "d2"}));
}

TEST(BagCache, PopOnEmptyLeavesTheDocument) {
    CXmlMessageBagCache cache;
    EXPECT_TRUE(cache.IsEmpty());
    CXmlMessageBag document = Document(9);
    // A failed Pop must leave the caller's document as it was, here still "d9".
    EXPECT_FALSE(cache.Pop(document));
    EXPECT_EQ(document.GetName(), "d9");
    cache.Push(Document(1));
    EXPECT_FALSE(cache.IsEmpty());
}

TEST(BagCache, HeldDocumentsShareTheirTree) {
    CXmlMessageBagCache cache;
    CXmlMessageBag pushed("alarm");
    ASSERT_TRUE(pushed.SetElementText("text", "Pumpe 3"));
    cache.Push(pushed);
    CXmlMessageBag popped;
    ASSERT_TRUE(cache.Pop(popped));
    EXPECT_EQ(popped.GetElementText("text"), "Pumpe 3");
}

TEST(BagCache, TheEventIsSetOnPushAndAgainWhileDocumentsRemain) {
    platform::UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(event.IsValid());
    CXmlMessageBagCache cache;
    cache.Push(Document(0)); // before the event: no signal anywhere
    // Setting the event does not signal documents already held, so a consumer has to look into the
    // cache once before it first sleeps.
    cache.SetWakeEvent(event.Get());
    EXPECT_EQ(TakeSignals(event.Get()), 0U);

    cache.Push(Document(1));
    cache.PushFront(Document(2));
    EXPECT_EQ(TakeSignals(event.Get()), 2U);

    CXmlMessageBag document;
    // A Pop that leaves documents behind signals again. One read takes all signals at once, so
    // without this a second consumer could sleep on while documents wait. The last Pop leaves none
    // and stays silent.
    ASSERT_TRUE(cache.Pop(document)); // two remain
    ASSERT_TRUE(cache.Pop(document)); // one remains
    EXPECT_EQ(TakeSignals(event.Get()), 2U);
    ASSERT_TRUE(cache.Pop(document)); // none remains
    EXPECT_FALSE(cache.Pop(document));
    EXPECT_EQ(TakeSignals(event.Get()), 0U);

    // -1 detaches the event, and later pushes signal nowhere.
    cache.SetWakeEvent(-1);
    cache.Push(Document(3));
    EXPECT_EQ(TakeSignals(event.Get()), 0U);
}

// Four producers and two consumers pass 100,000 documents through the
// cache; the consumers sleep on the eventfd. Every document comes out once
// and each producer's documents in the order it pushed them.
TEST(BagCacheThreads, ProducersAndConsumersKeepEveryDocumentAndOrder) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 2;
    constexpr int kEach = 25000;
    // Both consumers can wake for one signal but only one read gets it. Without EFD_NONBLOCK the
    // other would block in its read.
    platform::UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(event.IsValid());
    CXmlMessageBagCache cache;
    cache.SetWakeEvent(event.Get());

    std::atomic<int> taken{0};
    // One list for each pair of consumer and producer. Each consumer appends only to its own four,
    // so no lock is needed.
    std::vector<std::vector<int>> seen(kConsumers * kProducers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            CXmlMessageBag document;
            while (taken.load() < kProducers * kEach) {
                pollfd p{event.Get(), POLLIN, 0};
                // The time limit matters at the end: once the other consumer has taken the last
                // document no signal follows, and this one must still wake to see the full count.
                if (::poll(&p, 1, 50) <= 0) {
                    continue;
                }
                // The signal is taken before the cache is emptied, so a push that comes during the
                // popping sets the event again and is not missed.
                TakeSignals(event.Get());
                while (cache.Pop(document)) {
                    // Number 60007 is producer 2's document 10007 (60007 / 25000 and the
                    // remainder). Taken by consumer 1 it goes to list 1 * 4 + 2 = 6.
                    const int number = std::stoi(document.GetName().substr(1));
                    seen[static_cast<std::size_t>(c * kProducers + number / kEach)].push_back(
                        number % kEach);
                    taken.fetch_add(1);
                }
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                cache.Push(Document(p * kEach + i));
            }
        });
    }
    // After the joins no thread touches the lists, so they can be read without a lock.
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_TRUE(cache.IsEmpty());
    // Per producer, the two consumers' shares merge to 0..kEach-1, each
    // share rising: one consumer pops a producer's documents in its order.
    for (int p = 0; p < kProducers; ++p) {
        std::vector<int> all;
        for (int c = 0; c < kConsumers; ++c) {
            const std::vector<int>& share = seen[static_cast<std::size_t>(c * kProducers + p)];
            EXPECT_TRUE(std::is_sorted(share.begin(), share.end())) << p << " " << c;
            all.insert(all.end(), share.begin(), share.end());
        }
        std::sort(all.begin(), all.end());
        // Fatal, because the loop below indexes up to kEach - 1. The right size together with the
        // value i at each place i rules out both lost and repeated documents.
        ASSERT_EQ(all.size(), static_cast<std::size_t>(kEach)) << p;
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(all[static_cast<std::size_t>(i)], i) << p;
        }
    }
}

} // namespace
