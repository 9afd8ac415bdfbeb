// The agent's weekly usage figures in the terminal header, refreshed while the
// agent runs.
import { useEffect, useState } from "react";
import { fetchAgentUsage, type AgentUsage } from "../api";

/** How often the usage figures are asked for. */
export const AGENT_USAGE_POLL_INTERVAL_MS = 10000;

export function AgentUsageText({ agentType, enabled }: { agentType: string; enabled: boolean }) {
  const [usage, setUsage] = useState<AgentUsage | null>(null);

  useEffect(() => {
    if (!enabled) {
      setUsage(null);
      return;
    }
    let stopped = false;
    const poll = () =>
      fetchAgentUsage(agentType).then(
        (value) => {
          if (!stopped) setUsage(value);
        },
        () => {},
      );
    void poll();
    const timer = setInterval(poll, AGENT_USAGE_POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [agentType, enabled]);

  const base = "flex shrink-0 items-center gap-[3.25px] font-mono text-[10px]";
  if (!usage) {
    return <span className={`${base} animate-pulse text-(--color-text-muted)`}>checking…</span>;
  }
  if (!usage.connected) {
    const text = usage.error || "unavailable";
    return (
      <span className={`${base} text-(--color-text-muted)`} title={usage.error ?? undefined}>
        {text}
      </span>
    );
  }
  return (
    <span className={base} data-testid="agent-usage">
      {usage.primary && <span className="text-(--color-text-secondary)">{usage.primary}</span>}
      {usage.primary && usage.secondary && <span className="text-(--color-text-muted)">·</span>}
      {usage.secondary && <span className="text-(--color-text-muted)">{usage.secondary}</span>}
      {usage.limit && (
        <span className="ml-[1.625px] text-(--color-status-idle)">/ {usage.limit}</span>
      )}
    </span>
  );
}
