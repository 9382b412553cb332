/*
 * Checks how the recogniser's JSON messages turn into a running transcript. The tests feed
 * messages to assemble_transcript together with a TranscriptState, which carries the settled text
 * and the pending flag from one call to the next. Final words extend the text, interim words
 * appear only in the returned event, and a message that yields no words returns nullopt and leaves
 * the state as it was.
 */
#include "stream/transcript.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stream {
namespace {

// The words go into the JSON unescaped, so a piece holding a double quote or a backslash would
// make the message unreadable.
std::string final_text(const std::string& words) {
    return R"({"transcription":")" + words + R"(","is_final":true})";
}

TEST(AssembleTranscript, JoinsFinalPiecesAsWritten) {
    struct Case {
        std::vector<std::string> pieces;
        std::string text;
    };
    // A space goes between two pieces unless the second starts with one of the marks , . ; : ! or
    // ?, so "a" and "!" give "a!" while ")", "-b" and "'quoted'" keep the space. Spaces around a
    // piece are dropped, and a first piece gets none in front, even a comma.
    const std::vector<Case> cases = {
        {{"hello", ", world"}, "hello, world"},
        {{"hello", "world"}, "hello world"},
        {{"  hello  "}, "hello"},
        {{"hello", "'quoted'"}, "hello 'quoted'"},
        {{"hello", ")"}, "hello )"},
        {{"a", "!", "?", ".", ";", ":", ","}, "a!?.;:,"},
        {{"a", "-b"}, "a -b"},
        {{"é", "ü"}, "é ü"},
        {{", first"}, ", first"},
    };
    for (const auto& c : cases) {
        TranscriptState state;
        for (const auto& piece : c.pieces) {
            ASSERT_TRUE(assemble_transcript(state, final_text(piece)));
        }
        EXPECT_EQ(state.text, c.text) << c.pieces.back();
        EXPECT_FALSE(state.pending);
    }
}

TEST(AssembleTranscript, InterimWordsNeverChangeTheText) {
    TranscriptState state;
    EXPECT_EQ(assemble_transcript(state, final_text("hello")), (InterimEvent{"hello", ""}));
    EXPECT_EQ(assemble_transcript(state, R"({"transcription":" wor ","is_final":false})"),
              (InterimEvent{"hello", "wor"}));
    EXPECT_TRUE(state.pending);
    // Interim words replace the earlier ones instead of adding to them: after "wor" comes "world",
    // not "wor world".
    EXPECT_EQ(assemble_transcript(state, R"({"transcription":"world","is_final":false})"),
              (InterimEvent{"hello", "world"}));
    EXPECT_EQ(state.text, "hello");
    EXPECT_EQ(assemble_transcript(state, final_text("world")), (InterimEvent{"hello world", ""}));
    EXPECT_FALSE(state.pending);
}

TEST(AssembleTranscript, ChoosesTheWords) {
    struct Case {
        std::string message;
        std::optional<InterimEvent> event;
    };
    // An empty or null transcription falls back to the first alternative. Without is_final the
    // words count as interim, so the text stays empty in these rows too.
    const std::vector<Case> cases = {
        {R"({"channel":{"alternatives":[{"transcript":"alt one"},{"transcript":"alt two"}]}})",
         InterimEvent{"", "alt one"}},
        {R"({"transcription":"","channel":{"alternatives":[{"transcript":"alt"}]}})",
         InterimEvent{"", "alt"}},
        {R"({"transcription":null,"channel":{"alternatives":[{"transcript":"alt"}]}})",
         InterimEvent{"", "alt"}},
        // Only spaces is still a transcription: it wins over the alternative and then says nothing.
        {R"({"transcription":"   ","channel":{"alternatives":[{"transcript":"alt"}]}})", std::nullopt},
        {R"({"channel":{"alternatives":[]}})", std::nullopt},
        {R"({"channel":{}})", std::nullopt},
        {R"({"channel":null,"is_final":true})", std::nullopt},
        {R"({"channel":{"alternatives":[{}]}})", std::nullopt},
        {R"({"transcription":"\u3000\u00a0 x \n"})", InterimEvent{"", "x"}},
        {R"({"transcription":"words","unknown":[1,{"a":null}],"channel":{"other":1,"alternatives":[{"transcript":"alt","confidence":0.9}]}})",
         InterimEvent{"", "words"}},
    };
    for (const auto& c : cases) {
        TranscriptState state;
        EXPECT_EQ(assemble_transcript(state, c.message), c.event) << c.message;
        EXPECT_EQ(state.text, "");
    }
}

TEST(AssembleTranscript, UnreadableMessagesChangeNothing) {
    // One bad member spoils the whole message, even beside a readable transcription. A null
    // channel or transcription is accepted above, but a null is_final, alternatives or transcript
    // is not, nor is a repeated key.
    const std::vector<std::string> messages = {
        "not json",
        "",
        R"({"transcription":"a","transcription":"b"})",
        R"({"transcription":"a","is_final":null})",
        R"({"transcription":"a","is_final":"true"})",
        R"({"transcription":5})",
        R"({"channel":{"alternatives":null},"transcription":"a"})",
        R"({"channel":{"alternatives":[{"transcript":null}]},"transcription":"a"})",
        R"({"channel":{"alternatives":[{"transcript":"x","transcript":"y"}]}})",
        R"({"channel":[],"transcription":"a"})",
        R"(["a",true])",
        R"("a")",
        R"({"transcription":"a"} trailing)",
    };
    for (const auto& message : messages) {
        // Starting with text and a set flag makes a wrongly cleared state show up, which a default
        // state would hide.
        TranscriptState state{"kept", true};
        EXPECT_EQ(assemble_transcript(state, message), std::nullopt) << message;
        EXPECT_EQ(state.text, "kept");
        EXPECT_TRUE(state.pending);
    }
}

TEST(AssembleTranscript, EmptyFinalWordsLeavePendingAsItWas) {
    TranscriptState state;
    ASSERT_TRUE(assemble_transcript(state, R"({"transcription":"so","is_final":false})"));
    // The final words trim to nothing, so they settle nothing and "so" still counts as
    // outstanding.
    EXPECT_EQ(assemble_transcript(state, R"({"transcription":" ","is_final":true})"), std::nullopt);
    EXPECT_TRUE(state.pending);
    EXPECT_EQ(state.text, "");
}

TEST(InterimEvent, CarriesBothMembers) {
    EXPECT_EQ((InterimEvent{"a", "b"}).to_json(), (nlohmann::json{{"text", "a"}, {"interim", "b"}}));
}

} // namespace
} // namespace stream
