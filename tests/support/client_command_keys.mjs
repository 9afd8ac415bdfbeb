// Writes the web client's core commands and the argument keys each one sends, as
// the TypeScript compiler sees them in web/src/api/commands.ts:
//
//   node client_command_keys.mjs <web folder> <output.json>
//   -> { "read_file_meta": { "path": "required", "force": "required" }, ... }
//
// A key is "optional" when the client may leave it out or send null (an optional
// property, or a type that admits undefined or null); "required" otherwise. Keys
// brought in by a spread ({ ...input }) are those of the spread value's type.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [webArg, outFile] = process.argv.slice(2);
if (!webArg || !outFile) {
  console.error("usage: client_command_keys.mjs <web folder> <output.json>");
  process.exit(2);
}
const webDir = path.resolve(webArg);
const ts = createRequire(path.join(webDir, "package.json"))("typescript");
const source = path.join(webDir, "src/api/commands.ts");

const program = ts.createProgram([source], {
  strict: true,
  noEmit: true,
  skipLibCheck: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  types: [],
});
const errors = ts.getPreEmitDiagnostics(program).filter((d) => d.category === ts.DiagnosticCategory.Error);
if (errors.length) {
  console.error(ts.formatDiagnostics(errors, { getCanonicalFileName: (f) => f, getCurrentDirectory: () => webDir, getNewLine: () => "\n" }));
  process.exit(1);
}
const checker = program.getTypeChecker();
const file = program.getSourceFile(source);

const mayBeMissing = (type) =>
  (type.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Null | ts.TypeFlags.Void)) !== 0 ||
  (type.isUnion() && type.types.some(mayBeMissing));

const commands = {};
const problems = [];
const visit = (node) => {
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "invoke") {
    const [nameArg, argsArg] = node.arguments;
    if (!nameArg || !ts.isStringLiteral(nameArg)) {
      problems.push(`an invoke call without a literal command name at line ${file.getLineAndCharacterOfPosition(node.pos).line + 1}`);
    } else {
      const keys = (commands[nameArg.text] ??= {});
      if (argsArg) {
        const type = checker.getTypeAtLocation(argsArg);
        for (const prop of checker.getPropertiesOfType(type)) {
          const optional =
            (prop.flags & ts.SymbolFlags.Optional) !== 0 || mayBeMissing(checker.getTypeOfSymbolAtLocation(prop, argsArg));
          const before = keys[prop.name];
          keys[prop.name] = optional || before === "optional" ? "optional" : "required";
        }
      }
    }
  }
  ts.forEachChild(node, visit);
};
visit(file);
if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
fs.writeFileSync(outFile, JSON.stringify(commands, null, 1) + "\n");
