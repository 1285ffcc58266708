// The "simulated" tag beside anything the stand-in service plays. The tag
// itself is the one the system screens use.

export { SimulatedTag } from "../../../system/UpdateConfirm";
