// Built when the page is built, from the icon-set package: the drawings of the keys in
// iconKeys.ts and nothing else.
declare module "virtual:file-icons" {
  export interface IconDrawing {
    body: string;
    width: number;
    height: number;
  }
  const icons: Record<string, IconDrawing>;
  export default icons;
}
