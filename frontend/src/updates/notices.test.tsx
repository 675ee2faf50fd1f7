import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { NotificationBanner, NotificationDialog, type AppNotification } from "./notices";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

const notice = (over: Partial<AppNotification> = {}): AppNotification => ({
  id: "n1",
  title: "<b>Big</b> news",
  body: "<img src=x onerror=alert(1)> first\n\nsecond",
  kind: "promo",
  display: "modal",
  cta_label: "Read",
  cta_url: "https://montavo.app/news",
  ...over,
});
const opened = () => fake.log.filter((c) => c.kind === "opener.openUrl").map((c) => ("url" in c ? c.url : ""));

describe("notices on screen", () => {
  it("shows markup as text and opens an https link while dismissing", () => {
    const dismiss = vi.fn();
    render(<NotificationDialog notice={notice()} onDismiss={dismiss} />);
    const dialog = screen.getByTestId("notice-dialog");
    expect(dialog.querySelector("img, b")).toBeNull();
    expect(dialog.textContent).toContain("<b>Big</b> news");
    expect(dialog.textContent).toContain("News");
    expect(screen.getAllByText(/first|second/)).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Read" }));
    expect(opened()).toEqual(["https://montavo.app/news"]);
    expect(dismiss).toHaveBeenCalledWith("n1");
  });

  it("never opens another kind of address, but still dismisses", () => {
    const dismiss = vi.fn();
    render(<NotificationBanner notice={notice({ cta_url: "javascript:alert(1)" })} onDismiss={dismiss} />);
    fireEvent.click(screen.getByRole("button", { name: "Read" }));
    expect(opened()).toEqual([]);
    expect(dismiss).toHaveBeenCalledWith("n1");
  });

  it("says Got it without a link and dismisses on Escape", () => {
    const dismiss = vi.fn();
    render(<NotificationDialog notice={notice({ cta_url: null, cta_label: null, body: "" })} onDismiss={dismiss} />);
    expect(screen.getByRole("button", { name: "Got it" })).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId("notice-dialog"), { key: "Escape" });
    expect(dismiss).toHaveBeenCalledWith("n1");
  });
});
