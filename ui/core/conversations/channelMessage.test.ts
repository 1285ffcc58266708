import { describe, expect, it } from "vitest";
import { channelLineMarkdown, cutIncompleteMarkup, decodeEntities, parseChannelMessage } from "./channelMessage";

const INSTRUCTION =
  "Nobody addressed you, and what you write here is NOT sent to the group. Record whatever is worth keeping, the way your skills and memory instructions say. If nothing is worth recording, reply with just: ok";
const LISTEN = "[WhatsApp group: Family] These are the latest messages in this group.";
const long = "word ".repeat(40).trim();

type Line = [string | null, string] | [string | null, string, string];
const lines = (prompt: string) =>
  parseChannelMessage(prompt).lines.map((l): Line => (l.quote === undefined ? [l.sender, l.text] : [l.sender, l.text, l.quote]));

describe("channel message parser", () => {
  it.each<[string, string, Line[]]>([
    ["two sender tags make two lines", '[Group messages since your last turn]\n<from name="Ann" user_id="1"/> hi all\n<from name="Bo"/> hello Ann', [["Ann", "hi all"], ["Bo", "hello Ann"]]],
    ["text before any sender has none; the markers go", "[Current message — reply to this] good morning <from username='ann'/> are we on?", [[null, "good morning"], ["@ann", "are we on?"]]],
    ["a username alone reads @username", '<from username="ann"/> hey', [["@ann", "hey"]]],
    ["a user id alone names the sender", '<from user_id="42"/> hey', [["42", "hey"]]],
    ["entities in names and text are decoded, &amp; last", '<from name="Ann &amp; Bo"/> 1 &lt; 2 &amp;&amp; &amp;lt;b&amp;gt;', [["Ann & Bo", "1 < 2 && &lt;b&gt;"]]],
    ["a quoted reply above the text", '<from name="Ann"/><replying-to>  the   old\nmessage </replying-to> yes!', [["Ann", "yes!", "the old message"]]],
    ["a reply without a sender", "<replying-to>earlier</replying-to>agreed", [[null, "agreed", "earlier"]]],
    ["a quote longer than 120 characters keeps 119 and …", `<replying-to>${long}</replying-to>ok`, [[null, "ok", `${long.slice(0, 119)}…`]]],
    ["a quote of exactly 120 characters stays whole", `<replying-to>${"q".repeat(120)}</replying-to>ok`, [[null, "ok", "q".repeat(120)]]],
    ["a prompt without markup is shown as it is", "Just a plain question?  ", [[null, "Just a plain question?  "]]],
    ["markup later in a plain prompt is left alone", 'Hi <from name="X"/> there', [[null, 'Hi <from name="X"/> there']]],
    ["the file marker is dropped", "[A file someone says they are sending can arrive as its own message right after this one; it gets a turn of its own.]\n<from name=\"Cy\"/> sending the pdf", [["Cy", "sending the pdf"]]],
    ["lines with neither text nor quote are dropped", '[Group messages since your last turn] <from name="Ann"/>   <from name="Bo"/> here', [["Bo", "here"]]],
    ["a sender tag with broken quoting stays text", '[Group messages since your last turn] <from name="Ann /> hi', [[null, '<from name="Ann /> hi']]],
    ["a sender tag with markup in its name keeps it as text of the name", '<from name="<b>Ann</b>"/> hi', [["<b>Ann</b>", "hi"]]],
    ["a sender tag without any name", "<from/> hi", [[null, "hi"]]],
  ])("%s", (_name, prompt, expected) => {
    expect(lines(prompt)).toEqual(expected);
  });

  it.each<[string, string, Line[]]>([
    ["the instruction up to ': ok' followed by nothing shows only the header", `${LISTEN} ${INSTRUCTION}`, []],
    ["the messages after the instruction", `${LISTEN}\n${INSTRUCTION.replace("NOT sent", "NOT\n  sent")}\n<from name="Mum"/> dinner at 7`, [["Mum", "dinner at 7"]]],
    ["only the start of the instruction (still arriving)", `${LISTEN} Nobody addressed you, and what`, []],
    ["no instruction: the messages as they are", `${LISTEN} <from name="Dad"/> on my way`, [["Dad", "on my way"]]],
  ])("a WhatsApp listening record: %s", (_name, prompt, expected) => {
    const parsed = parseChannelMessage(prompt);
    expect(parsed.listeningGroup).toBe("Family");
    expect(lines(prompt)).toEqual(expected);
  });

  it.each([
    ["a partial sender tag", 'hello <from name="An', "hello "],
    ["a partial opening", "hello <fr", "hello "],
    ["a partial reply opening", "hello <replying-", "hello "],
    ["an unterminated reply quote", "<from name=\"A\"/><replying-to>the old mess", '<from name="A"/>'],
    ["the start of a marker", "done [Current mess", "done "],
    ["a short start of the file marker stays", "see [A file", "see [A file"],
    ["a long start of the file marker goes", "see [A file someone says", "see "],
    ["complete markup stays", '<from name="A"/> hi', '<from name="A"/> hi'],
  ])("a live preview cuts %s", (_name, text, cut) => {
    expect(cutIncompleteMarkup(text)).toBe(cut);
  });

  it("reads a line as markdown with its quote above, and decodes entities in order", () => {
    expect(channelLineMarkdown({ sender: "Ann", text: "yes", quote: "the plan" })).toBe("> the plan\n\nyes");
    expect(decodeEntities("&amp;#10;&#10;&#9;&quot;&apos;")).toBe("&#10;\n\t\"'");
  });
});
