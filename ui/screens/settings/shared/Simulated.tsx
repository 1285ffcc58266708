// The "simulated" tag lives in system/Simulated.tsx with the rule for when it
// shows; import it from there. This forward stays only until the connected
// apps and operator bot tabs, written at the same time, import it directly.

export { SimulatedTag } from "../../../system/Simulated";
