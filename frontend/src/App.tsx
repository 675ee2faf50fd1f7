export function title(): string {
  return "Montavo";
}

export default function App() {
  return <main className="min-h-screen bg-neutral-950 text-neutral-100">{title()}</main>;
}
