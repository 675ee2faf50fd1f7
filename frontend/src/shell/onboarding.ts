// The onboarding flags as the shell needs them at start-up: read once, each mark
// stored with the whole record. The guided demo builds on this.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../platform";

export type OnboardingState = {
  demo_loaded?: boolean;
  demo_generated?: boolean;
  own_project_started?: boolean;
  add_section_tooltip_shown?: boolean;
  rate_prompt_shown?: boolean;
  rate_prompt_next_at?: string | null;
  path?: string | null;
  tour_hidden?: boolean;
  own_generated?: boolean;
};

export function useOnboarding() {
  const [state, setState] = useState<OnboardingState>({});
  const [loaded, setLoaded] = useState(false);
  const latest = useRef<OnboardingState>({});

  const load = useCallback(async () => {
    try {
      const s = await invoke<OnboardingState>("read_onboarding_state");
      latest.current = s ?? {};
      setState(latest.current);
    } catch (err) {
      console.warn("Couldn't read the onboarding state:", err);
    } finally {
      setLoaded(true);
    }
  }, []);

  const mark = useCallback(async (patch: Partial<OnboardingState>) => {
    latest.current = { ...latest.current, ...patch };
    setState(latest.current);
    try {
      await invoke("save_onboarding_state", { state: latest.current });
    } catch (err) {
      console.warn("Couldn't save the onboarding state:", err);
    }
  }, []);

  return { state, loaded, load, mark };
}
