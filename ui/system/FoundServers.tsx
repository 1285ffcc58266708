// The model servers found on this computer, in the local model server's
// section of "AI providers" and its card in onboarding. The daemon asks the
// usual local addresses when the section opens; each server that answered is
// offered with its models and "Use this server", one that needs a key with a
// key field, and what answered as something else is said in a muted line.

import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText } from "../core/api";
import {
  foundLine,
  LOCAL_MODEL_TEXT,
  LOCAL_SERVER_TEXT,
  readLocalServerLook,
  type FoundServer,
  type LocalServerLook,
} from "../core/accounts/localModel";
import { useDeploymentStore } from "../core/deployment";
import "./localModel.css";

/** What "Use this server" reports: the model every agent now runs on. */
export type OnServerUsed = (model: string) => void;

export function FoundServers({ onUsed, onLooked }: { onUsed: OnServerUsed; onLooked?: (look: LocalServerLook | null) => void }) {
  const [look, setLook] = useState<LocalServerLook | null>(null);
  const [looking, setLooking] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const round = useRef(0);
  const reported = useRef(onLooked);
  reported.current = onLooked;

  const lookAgain = useCallback(async () => {
    const mine = ++round.current;
    setLooking(true);
    setError(null);
    try {
      const found = readLocalServerLook(await api.detectLocalServers());
      if (round.current !== mine) return;
      setLook(found);
      reported.current?.(found);
    } catch (err) {
      if (round.current !== mine) return;
      setError(errorText(err));
      reported.current?.(null);
    } finally {
      if (round.current === mine) setLooking(false);
    }
  }, []);

  useEffect(() => {
    void lookAgain();
    return () => {
      // A look that answers after the section closed changes nothing.
      round.current++;
    };
  }, [lookAgain]);

  const servers = look?.servers ?? [];
  return (
    <div className="lm-found" data-local-found={looking ? "looking" : error ? "failed" : servers.length}>
      {looking && (
        <p className="sys-muted" role="status" data-local-looking>
          <span className="spinner" /> {LOCAL_SERVER_TEXT.looking}
        </p>
      )}
      {!looking && error && (
        <p className="st-status is-error" role="alert" data-local-look-error>
          {LOCAL_SERVER_TEXT.lookFailed(error)}
        </p>
      )}
      {servers.map((server) => (
        <FoundServerRow
          key={server.baseUrl}
          server={server}
          onUsed={(model) => {
            onUsed(model);
            // The list marks the server now in use.
            void lookAgain();
          }}
        />
      ))}
      {!looking && look && servers.length === 0 && (
        <p className="lm-found-none" data-local-none>
          {LOCAL_SERVER_TEXT.none} {LOCAL_SERVER_TEXT.howToStart}
        </p>
      )}
      {!looking &&
        look?.others.map((problem) => (
          <p key={problem} className="sys-muted lm-found-other" data-local-other>
            {problem}
          </p>
        ))}
      {!looking && (
        <div className="st-row">
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => void lookAgain()} data-local-look-again>
            {LOCAL_SERVER_TEXT.lookAgain}
          </button>
        </div>
      )}
    </div>
  );
}

function FoundServerRow({ server, onUsed }: { server: FoundServer; onUsed: OnServerUsed }) {
  const [models, setModels] = useState<string[]>(server.models);
  const [model, setModel] = useState(server.models[0] ?? "");
  const [key, setKey] = useState("");
  const [keyChecked, setKeyChecked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const needsKey = server.state === "needs_key";

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const act = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const checkKey = () =>
    act(async () => {
      const typed = key.trim();
      if (typed === "") {
        setError(LOCAL_SERVER_TEXT.noKey);
        return;
      }
      const reply = await api.listLocalModelsWithKey(server.baseUrl, typed);
      if (!alive.current) return;
      const ids = reply.models.map((m) => m.id);
      setModels(ids);
      setModel((current) => (ids.includes(current) ? current : (ids[0] ?? "")));
      setKeyChecked(true);
      if (ids.length === 0) setError(LOCAL_MODEL_TEXT.noModels);
    });

  const use = () =>
    act(async () => {
      const typed = key.trim();
      const reply = await api.useLocalServer({ base_url: server.baseUrl, model, ...(needsKey && typed ? { api_key: typed } : {}) });
      if (typeof reply.auth_mode === "string") useDeploymentStore.getState().update({ auth_mode: reply.auth_mode });
      const failed = reply.reload?.failed ?? [];
      if (!alive.current) return;
      // The agents that could not take it switch when they next start; the server is in use all the same.
      if (failed.length > 0) setError(LOCAL_MODEL_TEXT.failedAgents(failed));
      onUsed(model);
    });

  const canChoose = server.state === "ready" || (needsKey && keyChecked);
  return (
    <div className="lm-found-server" data-local-server={server.baseUrl} data-local-server-state={server.state}>
      <p className="lm-found-line">
        {foundLine(server)}
        {server.inUse && <span className="st-badge is-good"> {LOCAL_SERVER_TEXT.inUse}</span>}
      </p>
      {needsKey && (
        <form
          className="st-row"
          onSubmit={(e) => {
            e.preventDefault();
            void checkKey();
          }}
        >
          <input
            aria-label={`API key for ${server.baseUrl}`}
            className="input lm-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder="The server's API key"
            value={key}
            disabled={busy}
            onChange={(e) => {
              setKey(e.target.value);
              setKeyChecked(false);
            }}
            data-local-found-key
          />
          <button type="submit" className="btn btn-sm" disabled={busy || key.trim() === ""} data-local-check-key>
            {LOCAL_SERVER_TEXT.checkKey}
          </button>
        </form>
      )}
      {canChoose && models.length > 0 && (
        <div className="st-row">
          <select
            aria-label={`Model on ${server.baseUrl}`}
            className="input st-select lm-select"
            value={model}
            disabled={busy}
            onChange={(e) => setModel(e.target.value)}
            data-local-found-model
          >
            {models.map((id) => (
              <option key={id} value={id}>
                {id}
              </option>
            ))}
          </select>
          <button type="button" className="btn btn-sm btn-primary" disabled={busy || model === ""} onClick={() => void use()} data-local-use-found>
            {busy && <span className="spinner" />}
            {LOCAL_SERVER_TEXT.use}
          </button>
        </div>
      )}
      {error && (
        <p className="st-status is-error" role="alert" data-local-found-error>
          {error}
        </p>
      )}
    </div>
  );
}
