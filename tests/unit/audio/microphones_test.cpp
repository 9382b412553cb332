/*
 * Scripts a fake audio host with input devices and checks what listing, resolving and probing
 * microphones make of them. A typical test gives the host its devices, picks the default by
 * position, makes the call and compares the result and the log lines caught meanwhile. Ids join
 * the host's name and the endpoint, so "usb-1" is listed as "fake:usb-1", and resolving takes such
 * a text back to a device. Listing warns of an unreadable name and resolving of a choice it cannot
 * use, while a failed probe or enumeration shows in the result alone.
 */
#include "audio/microphones.hpp"
#include "base/log.hpp"
#include "support/fake_audio_host.hpp"

#include <gtest/gtest.h>

namespace {

using platform::SampleFormat;
using platform::StreamFormat;
using test::FakeAudioHost;
using test::FakeDevice;

constexpr const char* TARGET = "orvane_desktop_lib::audio";

// Endpoint and name are optional in the fake: a test resets one of them to make that property
// unreadable. The other fields keep the fake's defaults.
FakeDevice mic(std::string endpoint, std::string name) {
    FakeDevice d;
    d.endpoint = std::move(endpoint);
    d.name = std::move(name);
    return d;
}

TEST(ListMicrophones, InTheHostsOrderWithTheDefaultMarked) {
    FakeAudioHost host;
    FakeDevice no_id = mic("x", "No id");
    no_id.endpoint.reset();
    FakeDevice no_name = mic("usb-2", "");
    no_name.name.reset();
    host.set_inputs({mic("usb-1", "Desk microphone"), no_id, no_name, mic("builtin", "Built-in")});
    // Positions count the list given to set_inputs, unreadable devices included: 3 is "builtin",
    // although it comes out second in the result.
    host.set_default_input(3);
    base::log::Capture log;

    auto listed = audio::list_microphones(host);

    EXPECT_EQ(listed, (std::vector<audio::MicrophoneDevice>{{"fake:usb-1", "Desk microphone", false},
                                                            {"fake:builtin", "Built-in", true}}));
    // The unreadable id is skipped silently; the unreadable name with a warning.
    EXPECT_EQ(log.messages(TARGET),
              std::vector<std::string>{"skipping a microphone (fake:usb-2) whose name could "
                                       "not be read: the device's name cannot be read"});
}

TEST(ListMicrophones, NoDefaultAmongThemAndFailedEnumeration) {
    FakeAudioHost host;
    host.set_inputs({mic("a", "A"), mic("b", "B")});
    auto listed = audio::list_microphones(host);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_FALSE(listed[0].is_default || listed[1].is_default);

    host.fail_enumeration(true);
    base::log::Capture log;
    EXPECT_TRUE(audio::list_microphones(host).empty());
    EXPECT_TRUE(log.records().empty());
}

// The ordered JSON type keeps the order in which keys were added; the library's plain type would
// sort them and put "is_default" before "name".
TEST(MicrophoneDevice, JsonKeysInOrder) {
    nlohmann::ordered_json json = audio::MicrophoneDevice{"fake:a", "A \"mic\"", true};
    EXPECT_EQ(json.dump(), R"({"id":"fake:a","name":"A \"mic\"","is_default":true})");
}

TEST(ResolveMicrophone, FallsBackToTheDefaultWithAWarning) {
    FakeAudioHost host;
    host.set_inputs({mic("default-one", "Default"), mic("usb", "USB")});
    host.set_default_input(0);

    struct Case {
        std::optional<std::string> requested;
        std::string endpoint;
        std::vector<std::string> log;
    };
    // No choice at all takes the default silently. A well-formed id of an absent device, a text
    // without a host name and an id of another host take it too, each with a warning of its own.
    const Case cases[] = {
        {std::nullopt, "default-one", {}},
        {"fake:usb", "usb", {}},
        {"fake:gone",
         "default-one",
         {"the chosen microphone (fake:gone) is not connected; recording from the default one"}},
        {"nonsense",
         "default-one",
         {"could not read the chosen microphone (nonsense): \"nonsense\" is not a device id (no host name)"}},
        {"wasapi:{0.0.1}",
         "default-one",
         {"could not read the chosen microphone (wasapi:{0.0.1}): unknown audio host \"wasapi\""}},
    };
    for (const auto& c : cases) {
        // A new capture for each case, as the whole list of messages is compared and lines of an
        // earlier case would break the match.
        base::log::Capture log;
        auto device = audio::resolve_microphone(host, c.requested);
        ASSERT_TRUE(device) << device.error().chain();
        EXPECT_EQ((*device)->id()->endpoint, c.endpoint);
        EXPECT_EQ(log.messages(TARGET), c.log);
    }
}

TEST(ResolveMicrophone, WithoutADefaultDeviceFails) {
    FakeAudioHost host;
    host.set_inputs({mic("usb", "USB")});
    // With nothing to fall back on, an absent choice ends in the same error as no choice.
    for (auto requested : {std::optional<std::string>(), std::optional<std::string>("fake:gone")}) {
        auto device = audio::resolve_microphone(host, requested);
        ASSERT_FALSE(device);
        EXPECT_EQ(device.error().message(), "no microphone is available");
    }
    EXPECT_TRUE(audio::resolve_microphone(host, "fake:usb")) << "a connected chosen device needs no default";
}

TEST(ProbeMicrophone, TrueOnlyWhenAStreamOnTheDefaultDevicePlays) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> script;
        bool expected;
    };
    const Case cases[] = {
        {"a working device", [](FakeDevice&) {}, true},
        {"16-bit unsigned", [](FakeDevice& d) { d.format.sample_format = SampleFormat::U16; }, true},
        {"unreadable format", [](FakeDevice& d) { d.format_error = "no format"; }, false},
        {"24-bit samples", [](FakeDevice& d) { d.format.sample_format = SampleFormat::I24; }, false},
        {"32-bit integers", [](FakeDevice& d) { d.format.sample_format = SampleFormat::I32; }, false},
        {"build refused", [](FakeDevice& d) { d.build_error = "access denied"; }, false},
        {"play refused", [](FakeDevice& d) { d.play_error = "access denied"; }, false},
    };
    for (const auto& c : cases) {
        FakeAudioHost host;
        auto device = mic("m", "M");
        // The script must run before set_inputs: the braced list there copies the device, so later
        // changes would not reach the host.
        c.script(device);
        host.set_inputs({device});
        host.set_default_input(0);
        base::log::Capture log;
        EXPECT_EQ(audio::probe_microphone(host), c.expected) << c.what;
        // Checked after failures as well as success: a stream that was built but refused to play
        // must be closed too.
        EXPECT_EQ(host.counts().inputs_open(), 0) << c.what << ": the probe's stream must be dropped";
        EXPECT_TRUE(log.records().empty()) << c.what;
    }
    FakeAudioHost none;
    EXPECT_FALSE(audio::probe_microphone(none));
}

} // namespace
