// A fenced code block: a header with the language and a copy control, and the
// code itself. Shell blocks show a prompt before each command; the prompt is
// not part of what is copied.

import { useCopyAction } from "../common/clipboard";
import { CheckIcon, CopyIcon, AlertIcon } from "../common/icons";
import { codeForClipboard, commandLineStarts, shellPromptFor } from "./replyText";

export function CodeBlock({ language, code }: { language: string; code: string }) {
  const [copyState, copy] = useCopyAction();
  const body = code.endsWith("\n") ? code.slice(0, -1) : code;
  const prompt = shellPromptFor(language);
  const starts = prompt ? commandLineStarts(body) : null;

  return (
    <div className="code-block" data-code-block data-language={language || undefined}>
      <div className="code-head">
        <span className="code-lang">{language || "text"}</span>
        <button
          type="button"
          className="code-copy"
          data-copy-state={copyState}
          aria-label={copyState === "idle" ? "Copy code" : undefined}
          onClick={() => void copy(codeForClipboard(code))}
        >
          {copyState === "copied" ? <CheckIcon size={13} /> : copyState === "failed" ? <AlertIcon size={13} /> : <CopyIcon size={13} />}
          <span>{copyState === "copied" ? "Copied" : copyState === "failed" ? "Copy failed" : "Copy"}</span>
        </button>
      </div>
      <pre className="code-body">
        <code>
          {starts
            ? body.split("\n").map((line, i) => (
                <span key={i} className="code-line">
                  {starts[i] ? (
                    <span className="code-prompt" aria-hidden="true">
                      {prompt}{" "}
                    </span>
                  ) : null}
                  {line}
                  {"\n"}
                </span>
              ))
            : body}
        </code>
      </pre>
    </div>
  );
}
