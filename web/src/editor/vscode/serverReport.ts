// How a VS Code Web server ended, or why it did not start, as the status panel
// shows it: the core's sentences, and the server's own output apart from them, of
// which only the last lines are kept.

/** Lines of the server's output the panel keeps; the earlier ones are dropped. */
export const REPORT_OUTPUT_LINES = 200;

export interface ServerReport {
  /** The core's sentences: what happened and how the process ended. */
  summary: string;
  /** The last lines of what the server wrote, each stream under its "stdout:" or "stderr:" line. */
  output: string[];
}

const STREAM_HEADING = /^(stdout|stderr):$/;

export function serverReport(message: string): ServerReport {
  const lines = message.replace(/\r\n?/g, "\n").split("\n");
  const first = lines.findIndex((l) => STREAM_HEADING.test(l));
  if (first < 0) return { summary: message.trim(), output: [] };
  const output = lines.slice(first);
  while (output.length > 0 && output[output.length - 1].trim() === "") output.pop();
  return { summary: lines.slice(0, first).join("\n").trim(), output: output.slice(-REPORT_OUTPUT_LINES) };
}
