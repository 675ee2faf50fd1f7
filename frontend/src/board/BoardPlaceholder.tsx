// The board's place inside the shell. The section board, the audio lane and the
// bottom bar replace this component; it receives everything they work through.
import type { ProjectModel } from "../project/projectModel";
import { useI18n } from "../i18n";
import { sectionCount } from "../project/derive";

export type BoardProps = {
  projectModel: ProjectModel;
  demoOpen: boolean;
  audioLaneOpen: boolean;
  toggleAudioLane: () => void;
  openSettings: () => void;
};

export function BoardPlaceholder({ projectModel }: BoardProps) {
  const { tn } = useI18n();
  return (
    <div className="mv-grid flex-1 overflow-auto p-6" data-testid="board">
      <div className="flex gap-4">
        {projectModel.sections.map((s) => (
          <section key={s.id} className="w-64 shrink-0 rounded-lg border border-border bg-card p-3">
            <h2 className="text-sm font-medium">{s.name}</h2>
            <p className="mt-1 font-mono text-[10px] uppercase tracking-wider text-ink-5">
              {tn("projects.cardClips", s.clips.length)} · {sectionCount(s)}
            </p>
          </section>
        ))}
      </div>
    </div>
  );
}
