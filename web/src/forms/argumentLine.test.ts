import { describe, expect, it } from "vitest";
import { joinArguments, splitArguments, UNTERMINATED_QUOTE_TEXT } from "./argumentLine";

describe("splitting the arguments line", () => {
  it.each([
    ["", []],
    ["   ", []],
    ["--model  gpt  -v", ["--model", "gpt", "-v"]],
    ['--msg "two words"', ["--msg", "two words"]],
    ["two\\ words", ["two words"]],
    ["C:\\Tools\\bin", ["C:\\Tools\\bin"]],
    ["'a\\b \\\"c'", ['a\\b \\"c']],
    ['"it\'s"', ["it's"]],
    ["'say \"hi\"'", ['say "hi"']],
    ['"" x \'\'', ["x"]],
    ['a"b c"d', ["ab cd"]],
    ['\\"quoted\\"', ['"quoted"']],
    ["end\\", ["end\\"]],
    ["a\\\\ b", ["a\\", "b"]],
  ])("splits %j into %j", (line, args) => {
    expect(splitArguments(line)).toEqual(args);
  });

  it.each(['"open', "it's", "--x 'unclosed"])("refuses the unterminated quote in %j", (line) => {
    expect(() => splitArguments(line)).toThrow(UNTERMINATED_QUOTE_TEXT);
  });

  it.each([
    [["--model", "gpt"], "--model gpt"],
    [["two words", "it's", "C:\\dir", 'say "hi"', "\t"], null],
  ])("writes %j back so that splitting gives the same list", (args, line) => {
    const written = joinArguments(args);
    if (line !== null) expect(written).toBe(line);
    expect(splitArguments(written)).toEqual(args);
  });
});
