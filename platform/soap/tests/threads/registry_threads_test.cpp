// Calls on one endpoint name from several threads while other threads
// register that name's transports, withdraw them and delete their
// factories: each call is answered or refused with "No transport", and a
// factory is deleted only once no call uses it. Run under TSan (label
// "threads"), a factory deleted under a call is a report. The program
// replaces the global allocation functions, so that a test can make one
// thread's n-th allocation fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "btk/stream.h"
#include "cipsoap/loopback.h"
#include "replacednew.h"
#include "support/testtypes.h"

using namespace soaptest;

namespace {

// Counts down this thread's allocations while above 0; the one that brings
// it to 0 fails with bad_alloc and sets tAllocationFailed.
thread_local int tFailAllocationIn = 0;
thread_local bool tAllocationFailed = false;

void* allocate(std::size_t size) {
    if (tFailAllocationIn > 0 && --tFailAllocationIn == 0) {
        tAllocationFailed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

MHVX_REPLACE_GLOBAL_NEW(allocate)

namespace {

constexpr const char* kName = "Churned";

// Answers every call with one recorded response, which its transports read
// from it while the call runs.
class CannedFactory : public cipXMLSoapTransportFactory {
public:
    explicit CannedFactory(std::string response) : mResponse(std::move(response)) {}
    cipXMLSoapTransport* createTransport() override;
    const std::string mResponse;
    std::atomic<int> made{0};  // transports made: the calls it took
};

class CannedTransport : public cipXMLSoapTransport {
public:
    explicit CannedTransport(const CannedFactory& f) : mF(f) {}
    bool beginCall(const xstring&) override { return true; }
    btkOStream* getRequestStream(const xstring&) override {
        mRequest.Open(btkGetAsciiSerializer());
        return &mRequest;
    }
    int sendRequest() override {
        if (sOnSend)
            sOnSend();
        mResponse.Open(btkGetAsciiSerializer());
        mResponse.Write(mF.mResponse.data(), mF.mResponse.size());
        return 0;
    }
    btkIStream* getResponseStream(xstring*) override { return &mResponse; }
    bool closeResponse() override {
        mResponse.Close();
        return true;
    }
    bool endCall() override { return true; }
    void releaseObject(xrcunihandle<xobject>) override {}

    // What runs while the call waits (a callback served on its thread).
    static thread_local std::function<void()> sOnSend;

private:
    const CannedFactory& mF;
    btkMemStream mRequest;
    btkMemStream mResponse;
};

thread_local std::function<void()> CannedTransport::sOnSend;

cipXMLSoapTransport* CannedFactory::createTransport() {
    ++made;
    return new CannedTransport(*this);
}

cipXMLSoapConfig configWith(cipXMLSoapTransportFactory* factory) {
    cipXMLSoapConfig config = cipXMLcreateSoapConfigQVX05();
    config.setSoapTransportFactory(factory);
    return config;
}

// The response text of greet("x") from a greeter saying "Hello", served
// through the loopback once.
std::string recordedGreeting() {
    TestProxyMap clientMap, serverMap;
    serverMap.putObject("Greeter#1",
                        static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
    cipXMLSoapLoopbackServer server(
        "Peer", &serverMap,
        [](xrcunihandle<xobject> target, cipXMLSoapCall& call, cipXMLSoapResponse& response) {
            const xstring who = call.getParamByName(xstring("who")).toXString();
            response.setKind(2);
            response.setObject(
                xany(Greeter::softcast(target.get())->greet(std::string(who.view()).c_str())));
        });
    cipXMLSoapLoopbackTransportFactory factory(server);
    const int maker = 0;
    cipXMLSoapClient::registerServer(kName, configWith(&factory), &clientMap, &maker);
    const xrcunihandle<xobject> root =
        cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
    static_cast<Greeter_proxy*>(Greeter::softcast(root.get()))->greet("x");
    cipXMLSoapClient::withdrawServer(kName, &maker);
    return factory.messages().size() == 2 ? factory.messages()[1] : std::string();
}

// One greet("x") on a proxy of kName: "answered", the refusal's text, or
// what else happened.
std::string greet(Greeter_proxy* greeter) {
    try {
        const xstring said = greeter->greet("x");
        return said == xstring("Hello, x") ? "answered" : "answered " + std::string(said.view());
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        return std::string(e->getDescription().view());
    } catch (xthrowable* raw) {
        xcaught<xthrowable> e(raw);
        return "another exception";
    }
}

const std::string kRefused = "No transport for endpoint \"Churned\"";

}  // namespace

TEST(RegistryThreads, CallsWhileTheNamesTransportsComeAndGoAreAnsweredOrRefused) {
    registerTestTypes();
    const std::string response = recordedGreeting();
    ASSERT_FALSE(response.empty());
    // The callers call until every maker has finished its rounds, and a
    // round ends only once a call was answered while its registration
    // stood: calls overlap registrations and withdrawals by construction,
    // however the threads are scheduled.
    constexpr int kCallers = 3, kMakers = 2, kRounds = 150;
    TestProxyMap map;
    std::atomic<int> answered{0}, makersLeft{kMakers};
    std::mutex mutex;
    std::vector<std::string> unexpected;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&] {
            const xrcunihandle<xobject> root =
                cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
            auto* greeter = static_cast<Greeter_proxy*>(Greeter::softcast(root.get()));
            while (makersLeft.load() > 0) {
                const std::string outcome = greet(greeter);
                if (outcome == "answered") {
                    ++answered;
                } else if (outcome != kRefused) {
                    std::lock_guard<std::mutex> g(mutex);
                    unexpected.push_back(outcome);
                }
            }
        });
    // Each round registers a fresh factory, waits until a call is answered
    // (through it or another maker's: every call that starts while it
    // stands finds one), withdraws it and deletes it at once.
    for (int i = 0; i < kMakers; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto* factory = new CannedFactory(response);
                cipXMLSoapClient::registerServer(kName, configWith(factory), &map, factory);
                const int before = answered.load();
                while (answered.load() == before)
                    std::this_thread::yield();
                EXPECT_TRUE(cipXMLSoapClient::withdrawServer(kName, factory));
                delete factory;
            }
            --makersLeft;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(answered.load(), kRounds);
    EXPECT_TRUE(unexpected.empty())
        << unexpected.size() << " calls, the first: " << unexpected.front();
    // Every maker withdrew: nothing is left to answer.
    const xrcunihandle<xobject> root =
        cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
    EXPECT_EQ(greet(static_cast<Greeter_proxy*>(Greeter::softcast(root.get()))), kRefused);
}

// A call's wait may serve a callback that stops the endpoint the call went
// through: that withdrawal does not wait for the call under it (which
// cannot end first), the call is answered, and the next one is refused.
TEST(RegistryThreads, AWithdrawalInsideACallThroughItDoesNotWaitForThatCall) {
    registerTestTypes();
    const std::string response = recordedGreeting();
    ASSERT_FALSE(response.empty());
    CannedFactory factory(response);
    TestProxyMap map;
    cipXMLSoapClient::registerServer(kName, configWith(&factory), &map, &factory);
    const xrcunihandle<xobject> root =
        cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
    auto* greeter = static_cast<Greeter_proxy*>(Greeter::softcast(root.get()));
    bool withdrew = false;
    CannedTransport::sOnSend = [&] {
        withdrew = cipXMLSoapClient::withdrawServer(kName, &factory);
    };
    EXPECT_EQ(greet(greeter), "answered");
    CannedTransport::sOnSend = nullptr;
    EXPECT_TRUE(withdrew);
    EXPECT_EQ(greet(greeter), kRefused);
}

// A call whose hold on the registration cannot be made (an allocation fails
// there) leaves nothing for a withdrawal to wait for. Each round fails one
// more of the call's allocations, on a fresh thread (whose list of held
// registrations is still unallocated), until the call makes no allocation
// that fails; after each, the withdrawal must return. A hang is ended by a
// watchdog that fails the program.
TEST(RegistryThreads, AFailedAllocationInACallLeavesNoCallForAWithdrawalToWaitFor) {
    std::signal(SIGALRM, [](int) {
        static const char text[] = "watchdog: a withdrawal waited for a call that had ended\n";
        (void)!::write(2, text, sizeof text - 1);
        ::_exit(3);
    });
    registerTestTypes();
    const std::string response = recordedGreeting();
    ASSERT_FALSE(response.empty());
    CannedFactory factory(response);
    TestProxyMap map;
    int failedCalls = 0;
    for (int n = 1;; ++n) {
        cipXMLSoapClient::registerServer(kName, configWith(&factory), &map, &factory);
        bool failed = false;
        std::string outcome;
        std::thread([&] {
            const xrcunihandle<xobject> root =
                cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
            auto* greeter = static_cast<Greeter_proxy*>(Greeter::softcast(root.get()));
            tFailAllocationIn = n;
            try {
                outcome = greet(greeter);
            } catch (const std::bad_alloc&) {
                outcome = "bad_alloc";
            }
            tFailAllocationIn = 0;
            failed = tAllocationFailed;
        }).join();
        ::alarm(60);
        EXPECT_TRUE(cipXMLSoapClient::withdrawServer(kName, &factory)) << "allocation " << n;
        ::alarm(0);
        if (!failed) {
            EXPECT_EQ(outcome, "answered");
            break;
        }
        ++failedCalls;
    }
    std::signal(SIGALRM, SIG_DFL);
    EXPECT_GT(failedCalls, 0);
}

// A withdrawal whose allocation fails raises and leaves the name's
// registrations as they stood: the one made last still takes the calls.
// Each round fails one more of the withdrawal's allocations, until it makes
// none that fails.
TEST(RegistryThreads, AWithdrawalWhoseAllocationFailsLeavesTheRegistrationsInTheirOrder) {
    registerTestTypes();
    const std::string response = recordedGreeting();
    ASSERT_FALSE(response.empty());
    CannedFactory first(response), last(response);
    TestProxyMap map;
    const auto greetOnce = [] {
        const xrcunihandle<xobject> root =
            cipXMLSoapClient::getInstance(kName)->getRootObject("test::Greeter", "Greeter#1");
        return greet(static_cast<Greeter_proxy*>(Greeter::softcast(root.get())));
    };
    int failedWithdrawals = 0;
    for (int n = 1;; ++n) {
        cipXMLSoapClient::registerServer(kName, configWith(&first), &map, &first);
        cipXMLSoapClient::registerServer(kName, configWith(&last), &map, &last);
        // A failed allocation may raise, or be one the withdrawal can do
        // without (a no-throw one); either way the order must hold.
        bool raised = false;
        tAllocationFailed = false;
        tFailAllocationIn = n;
        try {
            EXPECT_TRUE(cipXMLSoapClient::withdrawServer(kName, &first)) << "allocation " << n;
        } catch (const std::bad_alloc&) {
            raised = true;
        }
        tFailAllocationIn = 0;
        const bool failed = tAllocationFailed;
        const int firstMade = first.made, lastMade = last.made;
        EXPECT_EQ(greetOnce(), "answered") << "allocation " << n;
        EXPECT_EQ(first.made, firstMade) << "allocation " << n;
        EXPECT_EQ(last.made, lastMade + 1) << "allocation " << n;
        // Withdrawn now or still standing, the first goes, then the last.
        EXPECT_EQ(cipXMLSoapClient::withdrawServer(kName, &first), raised) << "allocation " << n;
        EXPECT_TRUE(cipXMLSoapClient::withdrawServer(kName, &last)) << "allocation " << n;
        failedWithdrawals += raised;
        if (!failed)
            break;
    }
    EXPECT_GT(failedWithdrawals, 0);
}
