export { FileIcon, type FileIconProps } from "./FileIcon";
export { fileIconKey, iconNodeForPath, type IconNode } from "./fileIconKey";
export { ICON_KEYS } from "./iconKeys";
