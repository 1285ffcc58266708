"""The spending cap of one reply, as the engines keep it: what the reply's model calls cost so far, and
the line that ends a reply the cap stopped."""

from __future__ import annotations

from typing import Optional

from ..agentconfig import spending_cap_of
from ..turns import Turn


def cap_of(turn: Turn) -> Optional[float]:
    """The most this reply may cost: the turn's own cap (a heartbeat's check-in carries one), else the
    agent's cap per reply."""
    own = turn.options.budget_usd
    return own if own is not None else spending_cap_of(turn.config)


def dollars(amount: float) -> str:
    """An amount as people read it: cents, and the digits that matter below a cent ($0.0015)."""
    if amount >= 0.01 or amount <= 0:
        return f"${amount:.2f}"
    return "$" + f"{amount:.6f}".rstrip("0")


def cap_reached_line(cap: float, spent: Optional[float]) -> str:
    cost = f" (it cost {dollars(spent)})" if spent is not None else ""
    return f"This reply reached its spending cap of {dollars(cap)}{cost}, so it stopped here."


class ReplyBudget:
    """Counts a reply's cost against its cap (None: no cap). A call whose cost cannot be known ends a
    capped reply too: nothing may run past a limit nobody can measure."""

    def __init__(self, cap: Optional[float]):
        self.cap = cap
        self.spent = 0.0
        self.unknown: Optional[str] = None  # the model whose calls cost an unknown amount

    def add(self, cost: Optional[float], model: str) -> None:
        if cost is None:
            self.unknown = self.unknown or model
        else:
            self.spent += cost

    @property
    def stopped(self) -> bool:
        return self.cap is not None and (self.unknown is not None or self.spent >= self.cap)

    def line(self) -> str:
        assert self.cap is not None
        if self.unknown is not None and self.spent < self.cap:
            return (f"This reply has a spending cap of {dollars(self.cap)}, but what {self.unknown} charges "
                    "isn't known here, so it stopped rather than run past the cap.")
        return cap_reached_line(self.cap, self.spent)
