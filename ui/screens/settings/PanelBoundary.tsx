// A panel that throws is replaced by a short notice with "Try again"; the rest
// of the settings window keeps working. The window gives each tab and agent
// its own boundary (by key), so moving on also starts afresh.

import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  failed: boolean;
}

export class PanelBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Settings tab crashed:", error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="st-crashed" role="alert" data-panel-crashed>
        <p>Something went wrong.</p>
        <button type="button" className="btn btn-sm" onClick={() => this.setState({ failed: false })}>
          Try again
        </button>
      </div>
    );
  }
}
